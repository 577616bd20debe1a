// Vertex shader of clears (kind 1): three vertices from the vertex index alone cover the
// whole target, at the depth the clear writes.
cbuffer C:register(b0){float4 rgba;float4 parameters;}
float4 main(uint id:SV_VertexID):SV_Position{float2 q=float2((id<<1)&2,id&2);return float4(q*float2(2,-2)+float2(-1,1),parameters.x,1);}