// The NV2A arithmetic that opens every vertex shader of the register model, the frame and the
// transform-launch form alike.
//
// The NV2A's multiply gives 0 for 0 times anything (infinity and NaN included) and saturates
// finite products at the largest float, its reciprocal is held between 2^-64 and 2^64 and its
// logarithm has its own answers for 0 and infinity; the texts test bit patterns, which a
// shader compiler cannot fold away as it may fold comparisons with infinities.

bool nv_infinite(float x) { return (asuint(x)&0x7FFFFFFF)==0x7F800000; }
float nv_mul(float a,float b) {
 if(a==0 || b==0) return 0;
 float result=a*b;
 bool finite_inputs=(asuint(a)&0x7F800000)!=0x7F800000 && (asuint(b)&0x7F800000)!=0x7F800000;
 return nv_infinite(result) && finite_inputs ? asfloat((asuint(result)&0x80000000)|0x7F7FFFFF) : result;
}
float4 nv_mul4(float4 a,float4 b) { return float4(nv_mul(a.x,b.x),nv_mul(a.y,b.y),nv_mul(a.z,b.z),nv_mul(a.w,b.w)); }
float nv_slt(float a,float b) { return a<b || (asuint(a)==0x80000000 && asuint(b)==0) ? 1 : 0; }
float4 nv_slt4(float4 a,float4 b) { return float4(nv_slt(a.x,b.x),nv_slt(a.y,b.y),nv_slt(a.z,b.z),nv_slt(a.w,b.w)); }
float nv_rcc(float x) {
 float value=1/x;
 return (asuint(value)&0x80000000) ? clamp(value,-asfloat(0x5F800000),-asfloat(0x1F800000)) : clamp(value,asfloat(0x1F800000),asfloat(0x5F800000));
}
float4 nv_log(float x) {
 float value=abs(x);
 if(value==0) return float4(-asfloat(0x7F800000),1,-asfloat(0x7F800000),1);
 if(nv_infinite(value)) return float4(value,1,value,1);
 float exponent=floor(log2(value));
 return float4(exponent,value/exp2(exponent),log2(value),1);
}
float4 nv_lit(float4 x) {
 return float4(1,max(x.x,0),x.x>0 && x.y>0 ? pow(x.y,clamp(x.w,-127.99609375,127.99609375)) : 0,1);
}
