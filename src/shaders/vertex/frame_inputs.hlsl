// The vertex frame after the arithmetic: the `Program` constant buffer at b1 and the decoding
// of an attribute from its NV2A format. It opens the input structure `I`, whose sixteen
// members vertex_frame.cpp writes before frame_interpolants.hlsl closes it.

cbuffer Program:register(b1) { float4 k[192]; float4 viewport; float4 fog_params; float4 uv_scales[4]; uint4 input_formats[4];
 uint4 fixed_flags;uint4 fixed_texgen[4];uint4 fixed_matrices; };
float4 vertex_input(float4 v,uint format) {
 if(format==0) return v;
 if(format==0x40) return v.bgra;
 if(format==0x72) return float4(v.xy,0,v.z);
 if(format==0x16) {
  uint2 halves=uint2(round(v.xy*65535));uint bits=halves.x|(halves.y<<16);
  int3 values=int3(int(bits<<21)>>21,int(bits<<10)>>21,int(bits)>>22);
  return float4(max(float3(values)/float3(1023,1023,511),-1),1);
 }
 if((format&15)==5) {uint4 bits=uint4(round(v*65535));v=float4(int4(bits)-int4(bits>=32768)*65536);}
 uint size=(format>>4)&15;
 if(size==1) return float4(v.x,0,0,1);
 if(size==2) return float4(v.xy,0,1);
 if(size==3) return float4(v.xyz,1);
 return v;
}
struct I {
