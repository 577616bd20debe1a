#include "shaders/hud_upscaler_source.h"

#include <stdexcept>

namespace qorn::shaders {
namespace {

// Texels are read only where they exist: the host leaves a load outside a texture undefined
// (where the original gives zero), and a stale value there may be infinite, which a zero
// weight would not cancel.

constexpr const char* statistics_text =
    "Texture2D<float4> source:register(t0);RWBuffer<uint> statistics:register(u0);\n"
    "groupshared uint group_edge;groupshared uint group_alpha;\n"
    "float4 premultiplied(int2 p){float4 c=source.Load(int3(p,0));return float4(c.rgb*c.a,c.a);}\n"
    "float largest(float4 d){return max(max(d.x,d.y),max(d.z,d.w));}\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID,uint index:SV_GroupIndex){\n"
    "if(index==0){group_edge=0;group_alpha=0;}\n"
    "GroupMemoryBarrierWithGroupSync();\n"
    "int2 p=int2(id.xy);\n"
    "if(all(p<image)){float4 c=premultiplied(p);float step=0;\n"
    "if(p.x+1<image.x) step=max(step,largest(abs(premultiplied(p+int2(1,0))-c)));\n"
    "if(p.y+1<image.y) step=max(step,largest(abs(premultiplied(p+int2(0,1))-c)));\n"
    "uint edge=uint(round(saturate(step)*65535));uint ignored;\n"
    "InterlockedMax(group_edge,edge,ignored);\n"
    "if(c.a<254.5/255.0) InterlockedMax(group_alpha,1u,ignored);}\n"
    "GroupMemoryBarrierWithGroupSync();\n"
    "if(index==0){uint ignored;InterlockedMax(statistics[0],group_edge,ignored);"
    "InterlockedMax(statistics[1],group_alpha,ignored);}}\n";

constexpr const char* spread_text =
    "Texture2D<float4> previous:register(t0);RWTexture2D<float4> next:register(u0);\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID){\n"
    "int2 p=int2(id.xy);if(any(p>=image)) return;\n"
    "float4 c=previous.Load(int3(p,0));\n"
    "if(c.a>0){next[p]=float4(c.rgb,1);return;}\n"
    "float3 sum=0;float count=0;\n"
    "for(int y=-1;y<=1;++y) for(int x=-1;x<=1;++x){int2 q=p+int2(x,y);\n"
    "if(all(q>=0)&&all(q<image)){float4 n=previous.Load(int3(q,0));if(n.a>0){sum+=n.rgb;count+=1;}}}\n"
    "next[p]=count>0?float4(sum/count,1):float4(0,0,0,0);}\n";

constexpr const char* first_layer_text =
    "Texture2D<float4> image_in:register(t0);\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID){\n"
    "int2 q=int2(id.xy);if(any(q>=extent)) return;\n"
    "float4 a0=bias[0],a1=bias[1],a2=bias[2],a3=bias[3];\n"
    "for(int t=0;t<9;++t){int2 p=q+int2(t%3-1,t/3-1);\n"
    "if(any(p<0)||any(p>=extent)) continue;\n"
    "float4 c=image_in.Load(int3(clamp(origin+p,int2(0,0),image-1),0));\n"
    "float3 x=mode==0?c.rgb:c.aaa;\n"
    "for(int k=0;k<3;++k){int w=(3*t+k)*4;\n"
    "a0+=x[k]*weights[w];a1+=x[k]*weights[w+1];a2+=x[k]*weights[w+2];a3+=x[k]*weights[w+3];}}\n"
    "store(q,slots.x,a0,a1,a2,a3);}\n";

constexpr const char* body_layer_text =
    "cbuffer Batch:register(b2){int4 extents[8];};\n"
    "Texture2DArray<float4> features:register(t0);\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID){\n"
    "int slot=int(id.z);int2 bound=extents[slot].xy;int2 q=int2(id.xy);if(any(q>=bound)) return;\n"
    "float4 a0=bias[0],a1=bias[1],a2=bias[2],a3=bias[3];\n"
    "for(int t=0;t<9;++t){int2 p=q+int2(t%3-1,t/3-1);\n"
    "if(any(p<0)||any(p>=bound)) continue;\n"
    "for(int s=0;s<16;++s){float4 x=features.Load(int4(p,slot*16+s,0));\n"
    "for(int k=0;k<4;++k){int w=(64*t+4*s+k)*4;\n"
    "a0+=x[k]*weights[w];a1+=x[k]*weights[w+1];a2+=x[k]*weights[w+2];a3+=x[k]*weights[w+3];}}}\n"
    "store(q,slot,a0,a1,a2,a3);}\n";

constexpr const char* output_text =
    "Texture2D<float4> colour_in:register(t0);Texture2D<float4> source:register(t1);\n"
    "Texture2DArray<float4> net:register(t2);RWTexture2D<unorm float4> output:register(u0);\n"
    "float4 network_sample(int2 s){\n"
    "int2 e=s/4+halo;int i=s.y%4;int j=s.x%4;int2 at=clamp(origin+e,int2(0,0),image-1);\n"
    "float3 base=colour_in.Load(int3(at,0)).rgb;float alpha=source.Load(int3(at,0)).a;\n"
    "float4 r;\n"
    "[unroll] for(int c=0;c<3;++c) r[c]=saturate(net.Load(int4(e,slots.x*16+4*c+i,0))[j]+base[c]);\n"
    "if(mode!=0){float m=0;\n"
    "[unroll] for(int c=0;c<3;++c) m+=saturate(net.Load(int4(e,slots.y*16+4*c+i,0))[j]+alpha);\n"
    "r.a=m/3;} else r.a=alpha;\n"
    "return r;}\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID){\n"
    "int2 o=int2(id.xy);if(any(o>=interior*int(factor))) return;\n"
    "float4 result;\n"
    "if(factor==4) result=network_sample(o);\n"
    "else{float2 low=float2(o*4)/float(factor);float2 high=float2((o+1)*4)/float(factor);\n"
    "int2 first=int2(floor(low));int2 end=int2(ceil(high));\n"
    "float4 sum=0;float3 plain=0;float total=0;\n"
    "for(int y=first.y;y<end.y;++y) for(int x=first.x;x<end.x;++x){\n"
    "float w=(min(high.x,x+1)-max(low.x,x))*(min(high.y,y+1)-max(low.y,y));\n"
    "float4 v=network_sample(int2(x,y));sum+=float4(v.rgb*v.a,v.a)*w;plain+=v.rgb*w;total+=w;}\n"
    "result=sum/total;result.rgb=result.a>1.0/1024.0?result.rgb/result.a:plain/total;}\n"
    "output[target+o]=saturate(result);}\n";

constexpr const char* fallback_text =
    "Texture2D<float4> source:register(t0);RWTexture2D<unorm float4> output:register(u0);\n"
    "float catmull_rom(float x){x=abs(x);\n"
    "return x<1?(1.5*x-2.5)*x*x+1:(x<2?((-0.5*x+2.5)*x-4)*x+2:0);}\n"
    "float4 premultiplied(int2 p){float4 c=source.Load(int3(clamp(p,int2(0,0),image-1),0));"
    "return float4(c.rgb*c.a,c.a);}\n"
    "[numthreads(8,8,1)]\n"
    "void main(uint3 id:SV_DispatchThreadID){\n"
    "int2 o=int2(id.xy);if(any(o>=image*int(factor))) return;\n"
    "float2 u=(float2(o)+0.5)/float(factor)-0.5;float2 b=floor(u);float2 f=u-b;int2 cell=int2(b);\n"
    "float4 sum=0;float total=0;\n"
    "for(int y=-1;y<=2;++y) for(int x=-1;x<=2;++x){float w=catmull_rom(f.x-x)*catmull_rom(f.y-y);\n"
    "sum+=premultiplied(cell+int2(x,y))*w;total+=w;}\n"
    "float4 p00=premultiplied(cell),p10=premultiplied(cell+int2(1,0));\n"
    "float4 p01=premultiplied(cell+int2(0,1)),p11=premultiplied(cell+int2(1,1));\n"
    "float4 r=clamp(sum/total,min(min(p00,p10),min(p01,p11)),max(max(p00,p10),max(p01,p11)));\n"
    "if(r.a>1.0/1024.0) r.rgb/=r.a;\n"
    "else r=float4(source.Load(int3(clamp(int2(round(u)),int2(0,0),image-1),0)).rgb,0);\n"
    "output[o]=saturate(r);}\n";

} // namespace

std::string hud_upscaler_source(std::uint32_t kind)
{
    std::string text = hud_job_text;
    switch (kind) {
    case hud_statistics_kind:
        return text + statistics_text;
    case hud_spread_kind:
        return text + spread_text;
    case hud_first_layer_kind:
        return text + hud_layer_text + first_layer_text;
    case hud_body_layer_kind:
        return text + hud_layer_text + body_layer_text;
    case hud_output_kind:
        return text + output_text;
    case hud_catmull_rom_kind:
        return text + fallback_text;
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
