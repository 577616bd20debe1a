// Half resolution (kind 39): the colour differences and brightness of each 2 x 2 block, and
// how far the block's colour agrees (repeated colour comes from frames stored with
// half-resolution colour).
Texture2D<float4> image:register(t0);
float4 main(float4 position:SV_Position):SV_Target{
int2 p=int2(position.xy)*2;float2 sum=0;float2 low=1e9;float2 high=-1e9;float brightness=0;
[unroll] for(int i=0;i<4;++i){float3 c=image.Load(int3(min(p+int2(i&1,i>>1),last),0)).rgb;
float y=dot(c,float3(0.299,0.587,0.114));float2 d=float2(c.b-y,c.r-y);
sum+=d;low=min(low,d);high=max(high,d);brightness+=y;}
float2 range=high-low;float spread=max(range.x,range.y)*255;
return float4(sum/4,brightness/4,saturate((10-spread)/4));}
