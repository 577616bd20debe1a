// The vertex frame: the end of the input structure, the interpolants the pixel shaders read
// and the opening of `main`, after which vertex_frame.cpp decodes the sixteen attributes into
// `v` and the body follows.
};
struct P { float4 p:SV_Position; float4 c:COLOR0; float4 s:COLOR1; float4 t0:TEXCOORD0; float4 t1:TEXCOORD1; float4 t2:TEXCOORD2; float4 t3:TEXCOORD3; float fog:TEXCOORD4; };
P main(I input) { float4 v[16];
