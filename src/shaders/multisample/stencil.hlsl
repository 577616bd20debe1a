// Multisample transfer (kind 31): one stencil bit, drawn once per bit, copied sample by
// sample by discarding where the bit is clear.
//
// The host lays constant buffers out by its own rules, under which a three-component member
// after a scalar cannot start inside the same 16 bytes; the padding that completes such a
// register is therefore written as three scalars, which keeps every member's offset.
cbuffer C:register(b0){uint bit_mask;uint padding0;uint padding1;uint padding2;}
Texture2DMS<uint2> source_stencil:register(t2);
void main(float4 position:SV_Position,uint sample:SV_SampleIndex){int2 p=int2(position.xy);if((source_stencil.Load(p,sample).y&bit_mask)==0) discard;}