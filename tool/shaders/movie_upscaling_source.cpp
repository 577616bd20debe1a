#include "shaders/movie_upscaling_source.h"

#include <stdexcept>

namespace qorn::shaders {
namespace {

// The three passes share one constant buffer. Its padding after `sharpness` is three scalars,
// since the host cannot start a three-component member inside the register `sharpness` opens.
constexpr const char* parameters_text =
    "cbuffer C:register(b0){float2 ratio;int2 last;float sharpness;float padding0;float padding1;float padding2;}\n";
// The sharpening pass names the second member after what it is there: it reads its own image.
constexpr const char* sharpening_parameters_text =
    "cbuffer C:register(b0){float2 ratio;int2 source_last;float sharpness;float padding0;float padding1;"
    "float padding2;}\n";

// Half resolution: the colour differences and brightness of each 2 x 2 block, and how far the
// block's colour agrees (repeated colour comes from frames stored with half-resolution colour).
constexpr const char* colour_plane_text =
    "Texture2D<float4> image:register(t0);\n"
    "float4 main(float4 position:SV_Position):SV_Target{\n"
    "int2 p=int2(position.xy)*2;float2 sum=0;float2 low=1e9;float2 high=-1e9;float brightness=0;\n"
    "[unroll] for(int i=0;i<4;++i){float3 c=image.Load(int3(min(p+int2(i&1,i>>1),last),0)).rgb;\n"
    "float y=dot(c,float3(0.299,0.587,0.114));float2 d=float2(c.b-y,c.r-y);\n"
    "sum+=d;low=min(low,d);high=max(high,d);brightness+=y;}\n"
    "float2 range=high-low;float spread=max(range.x,range.y)*255;\n"
    "return float4(sum/4,brightness/4,saturate((10-spread)/4));}\n";

// Output resolution: a twelve-tap kernel stretched along the local edge, clamped to the four
// nearest texels, then the colour rebuilt from the half-resolution plane where it agrees.
constexpr const char* upscaling_text =
    "Texture2D<float4> image:register(t0);Texture2D<float4> chroma:register(t1);\n"
    "float4 texel(int2 f,int2 o){return image.Load(int3(clamp(f+o,int2(0,0),last),0));}\n"
    "float edge_luma(float4 c){return 0.5*c.b+0.5*c.r+c.g;}\n"
    "void analyse(inout float2 direction,inout float strength,float weight,float above,float left,float centre,"
    "float right,float below){\n"
    "float dx=right-left;float lx=saturate(abs(dx)/max(max(abs(right-centre),abs(centre-left)),1.0/65536.0));\n"
    "direction.x+=dx*weight;strength+=lx*lx*weight;\n"
    "float dy=below-above;float ly=saturate(abs(dy)/max(max(abs(below-centre),abs(centre-above)),1.0/65536.0));\n"
    "direction.y+=dy*weight;strength+=ly*ly*weight;}\n"
    "void tap(inout float4 sum,inout float total,float2 offset,float2 direction,float2 stretch,float lobe,"
    "float clip,float4 colour){\n"
    "float2 v=float2(dot(offset,direction),dot(offset,float2(-direction.y,direction.x)))*stretch;\n"
    "float d2=min(dot(v,v),clip);float base=0.4*d2-1;base*=base;float window=lobe*d2-1;window*=window;\n"
    "float weight=(1.5625*base-0.5625)*window;sum+=colour*weight;total+=weight;}\n"
    "float4 main(float4 position:SV_Position):SV_Target{\n"
    "float2 pp=position.xy*ratio-0.5;float2 fp=floor(pp);int2 f=int2(fp);pp-=fp;\n"
    "float4 b=texel(f,int2(0,-1)),c=texel(f,int2(1,-1)),e=texel(f,int2(-1,0)),F=texel(f,int2(0,0));\n"
    "float4 g=texel(f,int2(1,0)),h=texel(f,int2(2,0)),i=texel(f,int2(-1,1)),j=texel(f,int2(0,1));\n"
    "float4 k=texel(f,int2(1,1)),l=texel(f,int2(2,1)),n=texel(f,int2(0,2)),o=texel(f,int2(1,2));\n"
    "float bL=edge_luma(b),cL=edge_luma(c),eL=edge_luma(e),FL=edge_luma(F),gL=edge_luma(g),hL=edge_luma(h);\n"
    "float iL=edge_luma(i),jL=edge_luma(j),kL=edge_luma(k),lL=edge_luma(l),nL=edge_luma(n),oL=edge_luma(o);\n"
    "float2 direction=0;float strength=0;\n"
    "analyse(direction,strength,(1-pp.x)*(1-pp.y),bL,eL,FL,gL,jL);\n"
    "analyse(direction,strength,pp.x*(1-pp.y),cL,FL,gL,hL,kL);\n"
    "analyse(direction,strength,(1-pp.x)*pp.y,FL,iL,jL,kL,nL);\n"
    "analyse(direction,strength,pp.x*pp.y,gL,jL,kL,lL,oL);\n"
    "float length2=dot(direction,direction);\n"
    "if(length2<1.0/32768.0) direction=float2(1,0); else direction*=rsqrt(length2);\n"
    "strength*=0.5;strength*=strength;\n"
    "float diagonal=1/max(abs(direction.x),abs(direction.y));\n"
    "float2 stretch=float2(1+(diagonal-1)*strength,1-0.5*strength);\n"
    "float lobe=0.5+(0.21-0.5)*strength;float clip=1/lobe;\n"
    "float4 sum=0;float total=0;\n"
    "tap(sum,total,float2(0,-1)-pp,direction,stretch,lobe,clip,b);\n"
    "tap(sum,total,float2(1,-1)-pp,direction,stretch,lobe,clip,c);\n"
    "tap(sum,total,float2(-1,1)-pp,direction,stretch,lobe,clip,i);\n"
    "tap(sum,total,float2(0,1)-pp,direction,stretch,lobe,clip,j);\n"
    "tap(sum,total,float2(0,0)-pp,direction,stretch,lobe,clip,F);\n"
    "tap(sum,total,float2(-1,0)-pp,direction,stretch,lobe,clip,e);\n"
    "tap(sum,total,float2(1,1)-pp,direction,stretch,lobe,clip,k);\n"
    "tap(sum,total,float2(2,1)-pp,direction,stretch,lobe,clip,l);\n"
    "tap(sum,total,float2(2,0)-pp,direction,stretch,lobe,clip,h);\n"
    "tap(sum,total,float2(1,0)-pp,direction,stretch,lobe,clip,g);\n"
    "tap(sum,total,float2(1,2)-pp,direction,stretch,lobe,clip,o);\n"
    "tap(sum,total,float2(0,2)-pp,direction,stretch,lobe,clip,n);\n"
    "float4 colour=total>1.0/65536.0?sum/total:F;\n"
    "colour=clamp(colour,min(min(F,g),min(j,k)),max(max(F,g),max(j,k)));\n"
    "uint plane_width,plane_height;chroma.GetDimensions(plane_width,plane_height);\n"
    "int2 plane_last=int2(plane_width,plane_height)-1;\n"
    "float2 q=(position.xy*ratio-1)*0.5;float2 qf=floor(q);int2 qi=int2(qf);float2 t=q-qf;\n"
    "float target=dot(colour.rgb,float3(0.299,0.587,0.114));\n"
    "float2 difference=0;float weights=0;float confidence=1;\n"
    "[unroll] for(int m=0;m<4;++m){int2 at=int2(m&1,m>>1);\n"
    "float4 block=chroma.Load(int3(clamp(qi+at,int2(0,0),plane_last),0));\n"
    "float spatial=(at.x==1?t.x:1-t.x)*(at.y==1?t.y:1-t.y);float range=(block.z-target)*10;\n"
    "float weight=spatial*(0.001+exp(-range*range));difference+=block.xy*weight;weights+=weight;\n"
    "confidence=min(confidence,block.w);}\n"
    "difference/=weights;float red=target+difference.y;float blue=target+difference.x;\n"
    "float green=(target-0.299*red-0.114*blue)/0.587;\n"
    "colour.rgb=lerp(colour.rgb,saturate(float3(red,green,blue)),confidence);\n"
    "return colour;}\n";

// Output resolution: each channel sharpened by the largest negative lobe that keeps every
// channel within range, softened where the centre stands out from its ring (noise).
constexpr const char* sharpening_text =
    "Texture2D<float4> image:register(t0);\n"
    "float edge_luma(float3 c){return 0.5*c.b+0.5*c.r+c.g;}\n"
    "float4 main(float4 position:SV_Position):SV_Target{\n"
    "int2 p=int2(position.xy);uint width,height;image.GetDimensions(width,height);int2 last=int2(width,height)-1;\n"
    "float4 centre=image.Load(int3(p,0));float3 e=centre.rgb;\n"
    "float3 b=image.Load(int3(clamp(p+int2(0,-1),int2(0,0),last),0)).rgb;\n"
    "float3 d=image.Load(int3(clamp(p+int2(-1,0),int2(0,0),last),0)).rgb;\n"
    "float3 f=image.Load(int3(clamp(p+int2(1,0),int2(0,0),last),0)).rgb;\n"
    "float3 h=image.Load(int3(clamp(p+int2(0,1),int2(0,0),last),0)).rgb;\n"
    "float bL=edge_luma(b),dL=edge_luma(d),eL=edge_luma(e),fL=edge_luma(f),hL=edge_luma(h);\n"
    "float range=max(max(max(bL,dL),max(fL,hL)),eL)-min(min(min(bL,dL),min(fL,hL)),eL);\n"
    "float noise=1-0.5*saturate(abs((bL+dL+fL+hL)/4-eL)/max(range,1.0/65536.0));\n"
    "float3 low=min(min(b,d),min(f,h));float3 high=max(max(b,d),max(f,h));\n"
    "float3 hit_low=low/max(4*high,1.0/65536.0);float3 hit_high=(1-high)/min(4*low-4,-1.0/65536.0);\n"
    "float3 lobes=max(-hit_low,hit_high);\n"
    "float lobe=clamp(max(max(lobes.r,lobes.g),lobes.b),-0.1875,0)*sharpness*noise;\n"
    "return float4((lobe*(b+d+f+h)+e)/(4*lobe+1),centre.a);}\n";

} // namespace

std::string movie_upscaling_source(std::uint32_t kind)
{
    switch (kind) {
    case movie_upscale_kind:
        return std::string(parameters_text) + upscaling_text;
    case movie_sharpen_kind:
        return std::string(sharpening_parameters_text) + sharpening_text;
    case movie_colour_plane_kind:
        return std::string(parameters_text) + colour_plane_text;
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
