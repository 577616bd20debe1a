// The `Job` constant buffer that opens every compute program of the interface-art upscaler
// (kinds 40 to 45).

cbuffer Job:register(b0) {
 int2 image;int2 origin;int2 extent;int2 halo;int2 interior;int2 slots;uint mode;uint factor;int2 target;
};
