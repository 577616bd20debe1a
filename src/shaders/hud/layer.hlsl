// What the two convolution layers share after job.hlsl: the `Layer` buffer, the feature
// array they write and the store routine. Slot s of a feature array is slices 16s to
// 16s + 15; a layer dispatch writes the four slices of its group of sixteen output channels.

cbuffer Layer:register(b1) {float4 weights[2304];float4 bias[4];float4 slope[4];uint4 layer;};
RWTexture2DArray<float4> features_out:register(u0);
float4 prelu(float4 a,float4 s){return max(a,0)+min(a,0)*s;}
void store(int2 q,int slot,float4 a0,float4 a1,float4 a2,float4 a3){
uint first=uint(slot*16)+layer.x;
features_out[uint3(q,first)]=prelu(a0,slope[0]);features_out[uint3(q,first+1)]=prelu(a1,slope[1]);
features_out[uint3(q,first+2)]=prelu(a2,slope[2]);features_out[uint3(q,first+3)]=prelu(a3,slope[3]);}
