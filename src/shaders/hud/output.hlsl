// The network's output (kind 44): the pixel shuffle, the residual over the enlarged image and
// the reduction to factors below four.
Texture2D<float4> colour_in:register(t0);Texture2D<float4> source:register(t1);
Texture2DArray<float4> net:register(t2);RWTexture2D<unorm float4> output:register(u0);
float4 network_sample(int2 s){
int2 e=s/4+halo;int i=s.y%4;int j=s.x%4;int2 at=clamp(origin+e,int2(0,0),image-1);
float3 base=colour_in.Load(int3(at,0)).rgb;float alpha=source.Load(int3(at,0)).a;
float4 r;
[unroll] for(int c=0;c<3;++c) r[c]=saturate(net.Load(int4(e,slots.x*16+4*c+i,0))[j]+base[c]);
if(mode!=0){float m=0;
[unroll] for(int c=0;c<3;++c) m+=saturate(net.Load(int4(e,slots.y*16+4*c+i,0))[j]+alpha);
r.a=m/3;} else r.a=alpha;
return r;}
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID){
int2 o=int2(id.xy);if(any(o>=interior*int(factor))) return;
float4 result;
if(factor==4) result=network_sample(o);
else{float2 low=float2(o*4)/float(factor);float2 high=float2((o+1)*4)/float(factor);
int2 first=int2(floor(low));int2 end=int2(ceil(high));
float4 sum=0;float3 plain=0;float total=0;
for(int y=first.y;y<end.y;++y) for(int x=first.x;x<end.x;++x){
float w=(min(high.x,x+1)-max(low.x,x))*(min(high.y,y+1)-max(low.y,y));
float4 v=network_sample(int2(x,y));sum+=float4(v.rgb*v.a,v.a)*w;plain+=v.rgb*w;total+=w;}
result=sum/total;result.rgb=result.a>1.0/1024.0?result.rgb/result.a:plain/total;}
output[target+o]=saturate(result);}
