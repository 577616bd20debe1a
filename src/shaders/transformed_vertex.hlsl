// Vertex shader (kind 0): vertices the game has already transformed pass straight through.
struct V{float4 p:POSITION;float4 c:COLOR0;float4 s:COLOR1;float4 t0:TEXCOORD0;float4 t1:TEXCOORD1;float4 t2:TEXCOORD2;float4 t3:TEXCOORD3;float fog:TEXCOORD4;};
struct P{float4 p:SV_Position;float4 c:COLOR0;float4 s:COLOR1;float4 t0:TEXCOORD0;float4 t1:TEXCOORD1;float4 t2:TEXCOORD2;float4 t3:TEXCOORD3;float fog:TEXCOORD4;};
P main(V v){P o;o.p=v.p;o.c=v.c;o.s=v.s;o.t0=v.t0;o.t1=v.t1;o.t2=v.t2;o.t3=v.t3;o.fog=v.fog;return o;}