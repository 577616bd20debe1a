// The network's further convolution layers (kind 43, after job.hlsl and layer.hlsl): sixteen
// feature channels into sixteen, for up to eight tiles of a batch at once.
cbuffer Batch:register(b2){int4 extents[8];};
Texture2DArray<float4> features:register(t0);
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID){
int slot=int(id.z);int2 bound=extents[slot].xy;int2 q=int2(id.xy);if(any(q>=bound)) return;
float4 a0=bias[0],a1=bias[1],a2=bias[2],a3=bias[3];
for(int t=0;t<9;++t){int2 p=q+int2(t%3-1,t/3-1);
if(any(p<0)||any(p>=bound)) continue;
for(int s=0;s<16;++s){float4 x=features.Load(int4(p,slot*16+s,0));
for(int k=0;k<4;++k){int w=(64*t+4*s+k)*4;
a0+=x[k]*weights[w];a1+=x[k]*weights[w+1];a2+=x[k]*weights[w+2];a3+=x[k]*weights[w+3];}}}
store(q,slot,a0,a1,a2,a3);}
