#include "shaders/builtin_shaders.h"

#include "shaders/combiner_source.h"
#include "shaders/fixed_function_source.h"
#include "shaders/hud_upscaler_source.h"
#include "shaders/movie_upscaling_source.h"

#include <fmt/format.h>

#include <stdexcept>

namespace qorn::shaders {
namespace {

// The host lays constant buffers out by its own rules, under which a three-component member
// after a scalar cannot start inside the same 16 bytes; the padding that completes such a
// register is therefore written as three scalars, which keeps every member's offset.

// Already transformed vertices pass straight through.
constexpr const char* transformed_vertex_source =
    "struct V{float4 p:POSITION;float4 c:COLOR0;float4 s:COLOR1;float4 t0:TEXCOORD0;float4 t1:TEXCOORD1;"
    "float4 t2:TEXCOORD2;float4 t3:TEXCOORD3;float fog:TEXCOORD4;};\n"
    "struct P{float4 p:SV_Position;float4 c:COLOR0;float4 s:COLOR1;float4 t0:TEXCOORD0;float4 t1:TEXCOORD1;"
    "float4 t2:TEXCOORD2;float4 t3:TEXCOORD3;float fog:TEXCOORD4;};\n"
    "P main(V v){P o;o.p=v.p;o.c=v.c;o.s=v.s;o.t0=v.t0;o.t1=v.t1;o.t2=v.t2;o.t3=v.t3;o.fog=v.fog;return o;}";

// Three vertices from the vertex index alone cover the whole target.
constexpr const char* clear_vertex_source =
    "cbuffer C:register(b0){float4 rgba;float4 parameters;}\n"
    "float4 main(uint id:SV_VertexID):SV_Position{float2 q=float2((id<<1)&2,id&2);"
    "return float4(q*float2(2,-2)+float2(-1,1),parameters.x,1);}";

constexpr const char* clear_pixel_source =
    "cbuffer C:register(b0){float4 rgba;float4 parameters;}\nfloat4 main():SV_Target{return rgba;}";

constexpr const char* fullscreen_vertex_source =
    "struct P{float4 p:SV_Position;float2 uv:TEXCOORD0;};\n"
    "P main(uint id:SV_VertexID){P o;o.uv=float2((id<<1)&2,id&2);"
    "o.p=float4(o.uv*float2(2,-2)+float2(-1,1),0,1);return o;}";

constexpr const char* image_pixel_source =
    "Texture2D image:register(t0);SamplerState filter:register(s0);\n"
    "float4 main(float4 p:SV_Position,float2 uv:TEXCOORD0):SV_Target{return image.Sample(filter,uv);}";

// Anti-aliasing of the finished image: a luminance edge is found, followed along its length
// to both ends one texel at a time, and the pixel is re-sampled part of a texel across it.
constexpr const char* fxaa_source = R"(cbuffer C:register(b0){float2 texel;float quality;float spare;}
Texture2D image:register(t0);SamplerState filter:register(s0);
float luma_of(float3 c){return dot(c,float3(0.299,0.587,0.114));}
float luma(float2 uv){return luma_of(image.SampleLevel(filter,uv,0).rgb);}
float4 main(float4 position:SV_Position,float2 uv:TEXCOORD0):SV_Target{
float edge_threshold=0.125,minimum_contrast=0.03125,strength=0.75;int steps=12;
if(quality<1.5){edge_threshold=0.25;minimum_contrast=0.083333;steps=4;strength=0.25;}
else if(quality<2.5){edge_threshold=0.166667;minimum_contrast=0.0625;steps=8;strength=0.5;}
float4 centre=image.SampleLevel(filter,uv,0);float m=luma_of(centre.rgb);
float n=luma(uv-float2(0,texel.y)),s=luma(uv+float2(0,texel.y)),w=luma(uv-float2(texel.x,0)),e=luma(uv+float2(texel.x,0));
float low=min(m,min(min(n,s),min(w,e))),high=max(m,max(max(n,s),max(w,e)));float contrast=high-low;
if(contrast<max(minimum_contrast,high*edge_threshold))return centre;
float nw=luma(uv-texel),ne=luma(uv+float2(texel.x,-texel.y)),sw=luma(uv+float2(-texel.x,texel.y)),se=luma(uv+texel);
float horizontal=abs(nw+sw-2*w)+2*abs(n+s-2*m)+abs(ne+se-2*e);
float vertical=abs(nw+ne-2*n)+2*abs(w+e-2*m)+abs(sw+se-2*s);
bool along_x=horizontal>=vertical;
float side_a=along_x?n:w,side_b=along_x?s:e;float gradient_a=abs(side_a-m),gradient_b=abs(side_b-m);
bool first=gradient_a>=gradient_b;float average=0.5*(m+(first?side_a:side_b));float limit=0.25*max(gradient_a,gradient_b);
float2 normal=along_x?float2(0,texel.y):float2(texel.x,0);if(first)normal=-normal;
float2 tangent=along_x?float2(texel.x,0):float2(0,texel.y);
float2 origin=uv+normal*0.5;float2 negative=origin-tangent,positive=origin+tangent;
float difference_a=luma(negative)-average,difference_b=luma(positive)-average;
bool done_a=abs(difference_a)>=limit,done_b=abs(difference_b)>=limit;
for(int step=1;step<steps&&!(done_a&&done_b);++step){
if(!done_a){negative-=tangent;difference_a=luma(negative)-average;done_a=abs(difference_a)>=limit;}
if(!done_b){positive+=tangent;difference_b=luma(positive)-average;done_b=abs(difference_b)>=limit;}}
float distance_a=along_x?uv.x-negative.x:uv.y-negative.y,distance_b=along_x?positive.x-uv.x:positive.y-uv.y;
bool nearer_a=distance_a<distance_b;
float edge=0.5-min(distance_a,distance_b)/(distance_a+distance_b);
if(((nearer_a?difference_a:difference_b)<0)==(m<average))edge=0;
float local=(2*(n+s+w+e)+nw+ne+sw+se)/12;
float subpixel=saturate(abs(local-m)/contrast);subpixel=subpixel*subpixel*(3-2*subpixel);subpixel=subpixel*subpixel*strength;
return float4(image.SampleLevel(filter,uv+normal*max(edge,subpixel),0).rgb,centre.a);})";

constexpr const char* msaa_colour_depth_source =
    "Texture2DMS<float4> source_colour:register(t0);Texture2DMS<float> source_depth:register(t1);\n"
    "struct Output {float4 colour:SV_Target;float depth:SV_Depth;};\n"
    "Output main(float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy);"
    "Output o;o.colour=source_colour.Load(p,sample);o.depth=source_depth.Load(p,sample);return o;}";

constexpr const char* msaa_stencil_source =
    "cbuffer C:register(b0){uint bit_mask;uint padding0;uint padding1;uint padding2;}\n"
    "Texture2DMS<uint2> source_stencil:register(t2);\n"
    "void main(float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy);"
    "if((source_stencil.Load(p,sample).y&bit_mask)==0) discard;}";

constexpr const char* msaa_colour_offset_source =
    "cbuffer C:register(b0){int2 offset;int2 padding;}\n"
    "Texture2DMS<float4> source_colour:register(t0);\n"
    "float4 main(float4 position:SV_Position,uint sample:SV_SampleIndex):SV_Target{int2 p=int2(position.xy);"
    "return source_colour.Load(p+offset,sample);}";

} // namespace

std::string multisample_transfer_source(std::uint32_t kind)
{
    switch (kind) {
    case 30:
        return msaa_colour_depth_source;
    case 31:
        return msaa_stencil_source;
    case 32:
        return msaa_colour_offset_source;
    default:
        break;
    }
    bool multisample = kind == 35 || kind == 36;
    bool stencil = kind == 34 || kind == 36;
    std::string text = "cbuffer C:register(b0){float2 ratio;uint source_samples;uint destination_samples;}\n"
                       "cbuffer Mask:register(b1){uint bit_mask;uint padding0;uint padding1;uint padding2;}\n";
    if (kind == 33)
        text += "Texture2D<float4> colour:register(t0);Texture2D<float> depth:register(t1);\n";
    else if (kind == 35)
        text += "Texture2DMS<float4> colour:register(t0);Texture2DMS<float> depth:register(t1);\n";
    else if (kind == 34)
        text += "Texture2D<uint2> image:register(t2);\n";
    else
        text += "Texture2DMS<uint2> image:register(t2);\n";
    if (stencil)
        text += "void main(";
    else
        text += "struct Output {float4 colour:SV_Target;float depth:SV_Depth;};\nOutput main(";
    text += "float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy*ratio);";
    const std::string load = multisample ? "p,min(sample,source_samples-1)" : "int3(p,0)";
    if (stencil) {
        text += "if((image.Load(" + load + ").y&bit_mask)==0) discard;";
    } else {
        text += "Output o;o.colour=colour.Load(" + load + ");o.depth=depth.Load(" + load + ");";
        if (kind == 35)
            text += "if(destination_samples==1){o.colour=0;for(uint i=0;i<source_samples;++i)"
                    "o.colour+=colour.Load(p,i)/source_samples;}";
        text += "return o;";
    }
    text += "}";
    return text;
}

std::string builtin_shader_source(std::uint32_t kind)
{
    if (kind >= 33 && kind <= 36)
        return multisample_transfer_source(kind);
    if (kind >= simple_colour_kind && kind <= simple_last_kind)
        return simple_combiner_source(kind);
    if (kind >= combiner_first_kind && kind <= combiner_last_kind)
        return combiner_shader_source(kind);
    if (kind >= fixed_function_first_kind && kind < fixed_function_first_kind + skin_mode_count)
        return fixed_function_vertex_source(kind - fixed_function_first_kind);
    if (kind >= 30 && kind <= 32)
        return multisample_transfer_source(kind);
    if (kind >= movie_upscale_kind && kind <= movie_colour_plane_kind)
        return movie_upscaling_source(kind);
    if (kind >= hud_statistics_kind && kind <= hud_catmull_rom_kind)
        return hud_upscaler_source(kind);
    switch (kind) {
    case 0:
        return transformed_vertex_source;
    case 1:
        return clear_vertex_source;
    case 2:
        return clear_pixel_source;
    case 3:
        return fullscreen_vertex_source;
    case 4:
        return image_pixel_source;
    case 29:
        return fxaa_source;
    default:
        break;
    }
    throw std::runtime_error("Shader source requires a vertex program or the pinned GUI backend");
}

} // namespace qorn::shaders
