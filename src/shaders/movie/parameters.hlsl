// The constant buffer of the movie passes (kinds 37 and 39). Its padding after `sharpness` is
// three scalars, since the host cannot start a three-component member inside the register
// `sharpness` opens.
cbuffer C:register(b0){float2 ratio;int2 last;float sharpness;float padding0;float padding1;float padding2;}
