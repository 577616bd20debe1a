// Colour spreading (kind 41): one step that gives transparent texels the average colour of
// their opaque neighbours.
Texture2D<float4> previous:register(t0);RWTexture2D<float4> next:register(u0);
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID){
int2 p=int2(id.xy);if(any(p>=image)) return;
float4 c=previous.Load(int3(p,0));
if(c.a>0){next[p]=float4(c.rgb,1);return;}
float3 sum=0;float count=0;
for(int y=-1;y<=1;++y) for(int x=-1;x<=1;++x){int2 q=p+int2(x,y);
if(all(q>=0)&&all(q<image)){float4 n=previous.Load(int3(q,0));if(n.a>0){sum+=n.rgb;count+=1;}}}
next[p]=count>0?float4(sum/count,1):float4(0,0,0,0);}
