// The fixed-function transform (kinds 16 to 22) after the blend of the skinning matrices:
// the position `q`, its w held between 2^-64 and 2^64 as the NV2A does, and the colours and
// fog coordinate passed on.

float qw=(asuint(q.w)&0x80000000) ? clamp(q.w,-asfloat(0x5F800000),-asfloat(0x1F800000)) : clamp(q.w,asfloat(0x1F800000),asfloat(0x5F800000));
o[0]=float4(q.xy/qw+k[59].xy,q.z/qw,qw);
o[3]=v[3];o[4]=v[4];o[5]=v[5];
