// The constant buffers that open the resampling shaders (kinds 33 to 36), which copy colour
// and depth, or one stencil bit, between targets of different sizes and sample counts. The
// rest of each text depends on its kind and is assembled in multisample_transfer_source.
// Mask's padding is three scalars, as in stencil.hlsl.
cbuffer C:register(b0){float2 ratio;uint source_samples;uint destination_samples;}
cbuffer Mask:register(b1){uint bit_mask;uint padding0;uint padding1;uint padding2;}
