// The combiner interpreter (kinds 7 to 15, after declarations.hlsl): the registers, the
// operand and result mappings, the texture stages, the general stages unrolled over
// COMBINER_COUNT (defined before the text, one kind per count), the final combiner and the
// alpha test.
//
// Where the original pipeline leans on Direct3D's own conversions, the text spells them out,
// because the host leaves them undefined: a negative r0 alpha counts as 0 for the
// multiplexer's low bit (float-to-unsigned conversion saturates there), and a dependent stage
// naming a stage beyond the fourth finds it off (an out-of-range constant reads as 0 there).
// Bump offsets are rounded to whole bytes before their sign is taken, so that a texel byte of
// 128 that arrives as 127.99998 still counts as negative.
struct R { float4 fog; float4 c; float4 s; float4 t0; float4 t1; float4 t2; float4 t3; float4 r0; float4 r1; float4 sum; float4 ef; };
float4 texture_register(R r,uint n) { return n==0 ? r.t0 : n==1 ? r.t1 : n==2 ? r.t2 : r.t3; }
float4 read_register(R r,uint code,float4 constant0,float4 constant1) {
 if(code==1) return constant0;
 if(code==2) return constant1;
 if(code==3) return r.fog;
 if(code==4) return r.c;
 if(code==5) return r.s;
 if(code>=8 && code<=11) return texture_register(r,code-8);
 if(code==12) return r.r0;
 if(code==13) return r.r1;
 if(code==14) return r.sum;
 if(code==15) return r.ef;
 return 0;
}
float4 map_input(float4 x,uint mapping) {
 if(mapping==0) return max(x,0);
 if(mapping==1) return 1-saturate(x);
 if(mapping==2) return 2*max(x,0)-1;
 if(mapping==3) return 1-2*max(x,0);
 if(mapping==4) return max(x,0)-0.5;
 if(mapping==5) return 0.5-max(x,0);
 if(mapping==6) return x;
 return -x;
}
float3 colour_input(R r,uint byte,float4 constant0,float4 constant1) {
 float4 v=read_register(r,byte&15,constant0,constant1);
 return map_input((byte&16) ? v.aaaa : v,(byte>>5)&7).rgb;
}
float alpha_input(R r,uint byte,float4 constant0,float4 constant1) {
 float4 v=read_register(r,byte&15,constant0,constant1);
 return map_input(((byte&16) ? v.a : v.b).xxxx,(byte>>5)&7).x;
}
float4 map_output(float4 v,uint flags) {
 uint scale=flags&0x38;
 if(scale==8) v=v-0.5;
 else if(scale==16) v=2*v;
 else if(scale==24) v=2*(v-0.5);
 else if(scale==32) v=4*v;
 else if(scale==48) v=v/2;
 return clamp(v,-1,1);
}
float4 merge(float4 old,float4 v,bool alpha) { return alpha ? float4(old.rgb,v.a) : float4(v.rgb,old.a); }
void write(inout R r,uint code,float4 v,bool alpha) {
 if(code==4) r.c=merge(r.c,v,alpha);
 else if(code==5) r.s=merge(r.s,v,alpha);
 else if(code==8) r.t0=merge(r.t0,v,alpha);
 else if(code==9) r.t1=merge(r.t1,v,alpha);
 else if(code==10) r.t2=merge(r.t2,v,alpha);
 else if(code==11) r.t3=merge(r.t3,v,alpha);
 else if(code==12) r.r0=merge(r.r0,v,alpha);
 else if(code==13) r.r1=merge(r.r1,v,alpha);
}
float4 texture_stage(R r,uint n,float4 t,Texture2D image,TextureCube cube,Texture3D volume,SamplerState filter) {
 uint mode=stages[n].x;
 bool enabled=true;
 float4 sample=0;
 if(mode==4) sample=t;
 else if(mode==5) {
  uint bits=stages[n].z;
  [unroll] for(int i=0;i<4;++i) {
   if(((bits>>i)&1) ? t[i]>=0 : t[i]<0) discard;
  }
 }
 else if(mode==3) sample=cube.Sample(filter,t.xyz);
 else if(mode==2) sample=volume.Sample(filter,t.xyz/t.w);
 else {
  float2 uv=t.xy/t.w;
  if(bounded_samples[n]) uv=clamp(uv,sample_bounds[n].xy,sample_bounds[n].zw);
  if(mode==6 || mode==15 || mode==16) {
   uint from=stages[n].y;
   uint source_mode=from<4 ? stages[from].x : 0;
   enabled=source_mode!=0 && source_mode!=5;
   float4 value=texture_register(r,from);
   if(mode==6) {
    float2 offset=round(value.bg*255);
    offset=(offset>=128 ? offset-256 : offset)/127;
    float4 m=bump_matrices[n];
    uv=t.xy+float2(m.x*offset.x+m.z*offset.y,m.y*offset.x+m.w*offset.y);
   }
   else if(mode==15) uv=value.ar;
   else uv=value.gb;
  }
  if(enabled) sample=sample2d(image,filter,uv,gaussian_scale[n]);
 }
 if(enabled && mode!=4 && mode!=5 && stages[n].w && sample.a==0) discard;
 return sample;
}
float4 main(P p):SV_Target {
 R r=(R)0;
 r.fog=float4(fog.rgb,saturate(p.fog));
 r.c=p.c;
 r.s=p.s;
 r.t0=float4(0,0,0,1); r.t1=r.t0; r.t2=r.t0; r.t3=r.t0;
 if(stages[0].x!=0) r.t0=texture_stage(r,0,p.t0,tx0,cube0,vol0,sm0);
 if(stages[1].x!=0) r.t1=texture_stage(r,1,p.t1,tx1,cube1,vol1,sm1);
 if(stages[2].x!=0) r.t2=texture_stage(r,2,p.t2,tx2,cube2,vol2,sm2);
 if(stages[3].x!=0) r.t3=texture_stage(r,3,p.t3,tx3,cube3,vol3,sm3);
 r.r0.a=stages[0].x!=0 ? r.t0.a : 1;
 [unroll] for(int i=0;i<COMBINER_COUNT;++i) {
  uint4 words=combiners[i];
  float4 constant0=(controls.x&0x1000) ? factor0[i] : factor0[0];
  float4 constant1=(controls.x&0x10000) ? factor1[i] : factor1[0];
  float3 a=colour_input(r,words.x>>24,constant0,constant1);
  float3 b=colour_input(r,(words.x>>16)&255,constant0,constant1);
  float3 c=colour_input(r,(words.x>>8)&255,constant0,constant1);
  float3 d=colour_input(r,words.x&255,constant0,constant1);
  float alpha_a=alpha_input(r,words.y>>24,constant0,constant1);
  float alpha_b=alpha_input(r,(words.y>>16)&255,constant0,constant1);
  float alpha_c=alpha_input(r,(words.y>>8)&255,constant0,constant1);
  float alpha_d=alpha_input(r,words.y&255,constant0,constant1);
  uint f=words.z>>12;
  uint g=words.w>>12;
  float3 ab=(f&2) ? dot(a,b).xxx : a*b;
  float3 cd=(f&1) ? dot(c,d).xxx : c*d;
  float alpha_ab=alpha_a*alpha_b;
  float alpha_cd=alpha_c*alpha_d;
  bool mux=(controls.x&0x100) ? r.r0.a>=0.5 : (uint(max(r.r0.a*255,0))&1)!=0;
  float3 sum=(f&4) ? (mux ? cd : ab) : ab+cd;
  float alpha_sum=(g&4) ? (mux ? alpha_cd : alpha_ab) : alpha_ab+alpha_cd;
  ab=map_output(ab.rgbr,f).rgb;
  write(r,(words.z>>4)&15,ab.rgbb,false);
  if(f&0x80) write(r,(words.z>>4)&15,ab.bbbb,true);
  cd=map_output(cd.rgbr,f).rgb;
  write(r,words.z&15,cd.rgbb,false);
  if(f&0x40) write(r,words.z&15,cd.bbbb,true);
  write(r,(words.z>>8)&15,map_output(sum.rgbr,f),false);
  write(r,(words.w>>4)&15,map_output(alpha_ab.xxxx,g),true);
  write(r,words.w&15,map_output(alpha_cd.xxxx,g),true);
  write(r,(words.w>>8)&15,map_output(alpha_sum.xxxx,g),true);
 }
 float4 result=r.r0;
 if(controls.y!=0 || controls.z!=0) {
  uint flags=controls.z&255;
  float3 sum=((flags&0x40) ? 1-r.s.rgb : r.s.rgb)+((flags&0x20) ? 1-r.r0.rgb : r.r0.rgb);
  r.sum=float4((flags&0x80) ? saturate(sum) : sum,0);
  r.ef=float4(colour_input(r,controls.z>>24,final0,final1)*colour_input(r,(controls.z>>16)&255,final0,final1),0);
  float3 a=colour_input(r,controls.y>>24,final0,final1);
  float3 b=colour_input(r,(controls.y>>16)&255,final0,final1);
  float3 c=colour_input(r,(controls.y>>8)&255,final0,final1);
  float3 d=colour_input(r,controls.y&255,final0,final1);
  result=float4(d+c+a*(b-c),alpha_input(r,(controls.z>>8)&255,final0,final1));
 }
 return finish(result);
}
