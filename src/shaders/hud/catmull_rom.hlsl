// The filtered fallback (kind 45): Catmull-Rom enlargement of the premultiplied image, clamped
// to the four nearest texels.
Texture2D<float4> source:register(t0);RWTexture2D<unorm float4> output:register(u0);
float catmull_rom(float x){x=abs(x);
return x<1?(1.5*x-2.5)*x*x+1:(x<2?((-0.5*x+2.5)*x-4)*x+2:0);}
float4 premultiplied(int2 p){float4 c=source.Load(int3(clamp(p,int2(0,0),image-1),0));return float4(c.rgb*c.a,c.a);}
[numthreads(8,8,1)]
void main(uint3 id:SV_DispatchThreadID){
int2 o=int2(id.xy);if(any(o>=image*int(factor))) return;
float2 u=(float2(o)+0.5)/float(factor)-0.5;float2 b=floor(u);float2 f=u-b;int2 cell=int2(b);
float4 sum=0;float total=0;
for(int y=-1;y<=2;++y) for(int x=-1;x<=2;++x){float w=catmull_rom(f.x-x)*catmull_rom(f.y-y);
sum+=premultiplied(cell+int2(x,y))*w;total+=w;}
float4 p00=premultiplied(cell),p10=premultiplied(cell+int2(1,0));
float4 p01=premultiplied(cell+int2(0,1)),p11=premultiplied(cell+int2(1,1));
float4 r=clamp(sum/total,min(min(p00,p10),min(p01,p11)),max(max(p00,p10),max(p01,p11)));
if(r.a>1.0/1024.0) r.rgb/=r.a;
else r=float4(source.Load(int3(clamp(int2(round(u)),int2(0,0),image-1),0)).rgb,0);
output[o]=saturate(r);}
