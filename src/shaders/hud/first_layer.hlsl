// The network's first convolution layer (kind 42, after job.hlsl and layer.hlsl): the image's
// colour, or its alpha, convolved into sixteen feature channels.
Texture2D<float4> image_in:register(t0);
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID){
int2 q=int2(id.xy);if(any(q>=extent)) return;
float4 a0=bias[0],a1=bias[1],a2=bias[2],a3=bias[3];
for(int t=0;t<9;++t){int2 p=q+int2(t%3-1,t/3-1);
if(any(p<0)||any(p>=extent)) continue;
float4 c=image_in.Load(int3(clamp(origin+p,int2(0,0),image-1),0));
float3 x=mode==0?c.rgb:c.aaa;
for(int k=0;k<3;++k){int w=(3*t+k)*4;
a0+=x[k]*weights[w];a1+=x[k]*weights[w+1];a2+=x[k]*weights[w+2];a3+=x[k]*weights[w+3];}}
store(q,slots.x,a0,a1,a2,a3);}
