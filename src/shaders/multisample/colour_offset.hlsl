// Multisample transfer (kind 32): colour copied sample by sample from an offset source.
cbuffer C:register(b0){int2 offset;int2 padding;}
Texture2DMS<float4> source_colour:register(t0);
float4 main(float4 position:SV_Position,uint sample:SV_SampleIndex):SV_Target{int2 p=int2(position.xy);return source_colour.Load(p+offset,sample);}