// Image statistics (kind 40): the largest step between neighbouring premultiplied texels and
// whether any texel is transparent.
//
// Texels are read only where they exist: the host leaves a load outside a texture undefined
// (where the original gives zero), and a stale value there may be infinite, which a zero
// weight would not cancel. The same holds for every program of the upscaler.
Texture2D<float4> source:register(t0);RWBuffer<uint> statistics:register(u0);
groupshared uint group_edge;groupshared uint group_alpha;
float4 premultiplied(int2 p){float4 c=source.Load(int3(p,0));return float4(c.rgb*c.a,c.a);}
float largest(float4 d){return max(max(d.x,d.y),max(d.z,d.w));}
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID,uint index:SV_GroupIndex){
if(index==0){group_edge=0;group_alpha=0;}
GroupMemoryBarrierWithGroupSync();
int2 p=int2(id.xy);
if(all(p<image)){float4 c=premultiplied(p);float step=0;
if(p.x+1<image.x) step=max(step,largest(abs(premultiplied(p+int2(1,0))-c)));
if(p.y+1<image.y) step=max(step,largest(abs(premultiplied(p+int2(0,1))-c)));
uint edge=uint(round(saturate(step)*65535));uint ignored;
InterlockedMax(group_edge,edge,ignored);
if(c.a<254.5/255.0) InterlockedMax(group_alpha,1u,ignored);}
GroupMemoryBarrierWithGroupSync();
if(index==0){uint ignored;InterlockedMax(statistics[0],group_edge,ignored);InterlockedMax(statistics[1],group_alpha,ignored);}}
