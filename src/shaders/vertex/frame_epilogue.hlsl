// The vertex frame's epilogue after the body: the output registers become the interpolants.
// The NV2A leaves its position in screen space; the rasteriser's divide by w must give it
// back, snapped to sixteenths of a pixel as the hardware does.

P p; float w=o[0].w;
w=(asuint(w)&0x80000000) ? clamp(w,-asfloat(0x5F800000),-asfloat(0x1F800000)) : clamp(w,asfloat(0x1F800000),asfloat(0x5F800000));
float2 screen=trunc(o[0].xy*16)/16-viewport.w;
p.p=float4((screen.x*viewport.x-1)*w,(1-screen.y*viewport.y)*w,o[0].z*viewport.z*w,w);
p.c=saturate(o[3]); p.s=saturate(o[4]);
p.t0=o[9]*uv_scales[0]; p.t1=o[10]*uv_scales[1]; p.t2=o[11]*uv_scales[2]; p.t3=o[12]*uv_scales[3];
float d=o[5].x,mode=fog_params.z;
float fog=mode==0 ? fog_params.x+d*fog_params.y-1 : mode==1 ? fog_params.x+exp2(d*fog_params.y*16)-1.5 : fog_params.x+exp2(-d*d*fog_params.y*fog_params.y*32)-1.5;
p.fog=fog_params.w==0 ? 1 : fog_params.w==2 ? abs(fog) : fog;
return p; }
