// Multisample transfer (kind 30): colour and depth copied sample by sample.
Texture2DMS<float4> source_colour:register(t0);Texture2DMS<float> source_depth:register(t1);
struct Output {float4 colour:SV_Target;float depth:SV_Depth;};
Output main(float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy);Output o;o.colour=source_colour.Load(p,sample);o.depth=source_depth.Load(p,sample);return o;}