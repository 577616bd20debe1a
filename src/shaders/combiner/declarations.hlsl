// The register-combiner pixel shaders' declarations: the interpolants, the `Factors`
// constant buffer, the samplers and textures of the four stages, the alpha test (`finish`)
// and the texture read with its optional Gaussian blur (`sample2d`). The interpreter
// (interpreter.hlsl) follows them; the reduced shaders of kinds 25 to 28 add only an entry
// point, written in combiner_source.cpp.

struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
cbuffer Factors:register(b0) {
 float4 factor0[8]; float4 factor1[8]; float4 final0; float4 final1; float4 fog; float4 alpha;
 uint4 combiners[8]; uint4 stages[4]; uint4 controls; float4 bump_matrices[4]; uint4 gaussian_scale;
 float4 sample_bounds[4]; uint4 bounded_samples;
};
SamplerState sm0:register(s0); SamplerState sm1:register(s1); SamplerState sm2:register(s2); SamplerState sm3:register(s3);
Texture2D tx0:register(t0); Texture2D tx1:register(t1); Texture2D tx2:register(t2); Texture2D tx3:register(t3);
TextureCube cube0:register(t4); TextureCube cube1:register(t5); TextureCube cube2:register(t6); TextureCube cube3:register(t7);
Texture3D vol0:register(t8); Texture3D vol1:register(t9); Texture3D vol2:register(t10); Texture3D vol3:register(t11);
float4 finish(float4 result) {
 float a=round(saturate(result.a)*255);
 uint f=controls.w;
 float ref=alpha.x;
 bool pass=f==0x207 || (f==0x201 && a<ref) || (f==0x202 && a==ref) || (f==0x203 && a<=ref)
  || (f==0x204 && a>ref) || (f==0x205 && a!=ref) || (f==0x206 && a>=ref);
 if(!pass) discard;
 return result;
}
float4 sample2d(Texture2D image,SamplerState filter,float2 uv,uint scale) {
 if(scale==0) return image.Sample(filter,uv);
 uint width,height;
 image.GetDimensions(width,height);
 float2 step=scale/float2(width,height);
 float4 sum=0;
 [unroll] for(int y=-1;y<=1;++y) {
  [unroll] for(int x=-1;x<=1;++x)
   sum+=image.SampleLevel(filter,uv+float2(x,y)*step,0)*((x==0 ? 2 : 1)*(y==0 ? 2 : 1));
 }
 return sum/16;
}
