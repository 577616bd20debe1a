// The same constant buffer for the sharpening pass (kind 38), which names the second member
// after what it is there: it reads its own image.
cbuffer C:register(b0){float2 ratio;int2 source_last;float sharpness;float padding0;float padding1;float padding2;}
