// Pixel shader of clears (kind 2): the clear colour.
cbuffer C:register(b0){float4 rgba;float4 parameters;}
float4 main():SV_Target{return rgba;}