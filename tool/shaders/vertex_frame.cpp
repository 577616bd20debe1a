#include "shaders/vertex_frame.h"

#include <fmt/format.h>

namespace qorn::shaders {
namespace {

// The NV2A's multiply gives 0 for 0 times anything (infinity and NaN included) and saturates
// finite products at the largest float, its reciprocal is held between 2^-64 and 2^64 and its
// logarithm has its own answers for 0 and infinity; the texts test bit patterns, which a
// shader compiler cannot fold away as it may fold comparisons with infinities.
constexpr std::string_view arithmetic_text =
    "\n"
    "bool nv_infinite(float x) { return (asuint(x)&0x7FFFFFFF)==0x7F800000; }\n"
    "float nv_mul(float a,float b) {\n"
    " if(a==0 || b==0) return 0;\n"
    " float result=a*b;\n"
    " bool finite_inputs=(asuint(a)&0x7F800000)!=0x7F800000 && (asuint(b)&0x7F800000)!=0x7F800000;\n"
    " return nv_infinite(result) && finite_inputs ? asfloat((asuint(result)&0x80000000)|0x7F7FFFFF) : result;\n"
    "}\n"
    "float4 nv_mul4(float4 a,float4 b) { return float4(nv_mul(a.x,b.x),nv_mul(a.y,b.y),nv_mul(a.z,b.z),nv_mul(a.w,b.w)); }\n"
    "float nv_slt(float a,float b) { return a<b || (asuint(a)==0x80000000 && asuint(b)==0) ? 1 : 0; }\n"
    "float4 nv_slt4(float4 a,float4 b) { return float4(nv_slt(a.x,b.x),nv_slt(a.y,b.y),nv_slt(a.z,b.z),nv_slt(a.w,b.w)); }\n"
    "float nv_rcc(float x) {\n"
    " float value=1/x;\n"
    " return (asuint(value)&0x80000000) ? clamp(value,-asfloat(0x5F800000),-asfloat(0x1F800000)) : "
    "clamp(value,asfloat(0x1F800000),asfloat(0x5F800000));\n"
    "}\n"
    "float4 nv_log(float x) {\n"
    " float value=abs(x);\n"
    " if(value==0) return float4(-asfloat(0x7F800000),1,-asfloat(0x7F800000),1);\n"
    " if(nv_infinite(value)) return float4(value,1,value,1);\n"
    " float exponent=floor(log2(value));\n"
    " return float4(exponent,value/exp2(exponent),log2(value),1);\n"
    "}\n"
    "float4 nv_lit(float4 x) {\n"
    " return float4(1,max(x.x,0),x.x>0 && x.y>0 ? pow(x.y,clamp(x.w,-127.99609375,127.99609375)) : 0,1);\n"
    "}\n";

constexpr std::string_view constant_and_input_text =
    "\n"
    "cbuffer Program:register(b1) { float4 k[192]; float4 viewport; float4 fog_params; float4 uv_scales[4]; "
    "uint4 input_formats[4];\n"
    " uint4 fixed_flags;uint4 fixed_texgen[4];uint4 fixed_matrices; };\n"
    "float4 vertex_input(float4 v,uint format) {\n"
    " if(format==0) return v;\n"
    " if(format==0x40) return v.bgra;\n"
    " if(format==0x72) return float4(v.xy,0,v.z);\n"
    " if(format==0x16) {\n"
    "  uint2 halves=uint2(round(v.xy*65535));uint bits=halves.x|(halves.y<<16);\n"
    "  int3 values=int3(int(bits<<21)>>21,int(bits<<10)>>21,int(bits)>>22);\n"
    "  return float4(max(float3(values)/float3(1023,1023,511),-1),1);\n"
    " }\n"
    " if((format&15)==5) {uint4 bits=uint4(round(v*65535));v=float4(int4(bits)-int4(bits>=32768)*65536);}\n"
    " uint size=(format>>4)&15;\n"
    " if(size==1) return float4(v.x,0,0,1);\n"
    " if(size==2) return float4(v.xy,0,1);\n"
    " if(size==3) return float4(v.xyz,1);\n"
    " return v;\n"
    "}\n"
    "struct I {\n";

constexpr std::string_view interpolant_text =
    "};\n"
    "struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; "
    "float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };\n"
    "P main(I input) { float4 v[16];\n";

// The NV2A leaves its position in screen space; the rasteriser's divide by w must give it
// back, snapped to sixteenths of a pixel as the hardware does.
constexpr std::string_view epilogue_text =
    "\n"
    "P p; float w=o[0].w;\n"
    "w=(asuint(w)&0x80000000) ? clamp(w,-asfloat(0x5F800000),-asfloat(0x1F800000)) : "
    "clamp(w,asfloat(0x1F800000),asfloat(0x5F800000));\n"
    "float2 screen=trunc(o[0].xy*16)/16-viewport.w;\n"
    "p.p=float4((screen.x*viewport.x-1)*w,(1-screen.y*viewport.y)*w,o[0].z*viewport.z*w,w);\n"
    "p.c=saturate(o[3]); p.s=saturate(o[4]);\n"
    "p.t0=o[9]*uv_scales[0]; p.t1=o[10]*uv_scales[1]; p.t2=o[11]*uv_scales[2]; p.t3=o[12]*uv_scales[3];\n"
    "float d=o[5].x,mode=fog_params.z;\n"
    "float fog=mode==0 ? fog_params.x+d*fog_params.y-1 : mode==1 ? fog_params.x+exp2(d*fog_params.y*16)-1.5 : "
    "fog_params.x+exp2(-d*d*fog_params.y*fog_params.y*32)-1.5;\n"
    "p.fog=fog_params.w==0 ? 1 : fog_params.w==2 ? abs(fog) : fog;\n"
    "return p; }\n";

} // namespace

std::string_view vertex_arithmetic_text() { return arithmetic_text; }

std::string wrap_vertex_program(std::string_view body)
{
    std::string text;
    text += arithmetic_text;
    text += constant_and_input_text;
    for (int i = 0; i < 16; ++i)
        text += fmt::format("float4 v{}:TEXCOORD{};\n", i, i);
    text += interpolant_text;
    for (int i = 0; i < 16; ++i)
        text += fmt::format("v[{}]=vertex_input(input.v{},input_formats[{}][{}]);\n", i, i, i / 4, i % 4);
    text += body;
    text += epilogue_text;
    return text;
}

} // namespace qorn::shaders
