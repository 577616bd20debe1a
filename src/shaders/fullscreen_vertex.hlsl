// Vertex shader of the full-screen passes (kind 3): the clear's triangle over the whole
// target, with texture coordinates.
struct P{float4 p:SV_Position;float2 uv:TEXCOORD0;};
P main(uint id:SV_VertexID){P o;o.uv=float2((id<<1)&2,id&2);o.p=float4(o.uv*float2(2,-2)+float2(-1,1),0,1);return o;}