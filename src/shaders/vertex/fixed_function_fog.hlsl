// The fixed-function transform's last step, after the texture stages: the fog coordinate
// from the vertex's specular alpha, the eye distance or the fog plane, as `fixed_flags`
// choose.

if(fixed_flags.y) {
 if(fixed_flags.z==0) o[5].x=saturate(v[4].w);
 else if(fixed_flags.z==1) o[5].x=length(eye.xyz);
 else if(fixed_flags.z==2) o[5].x=dot(eye.xyz,k[57].xyz)+k[57].w;
 else if(fixed_flags.z==3) o[5].x=abs(dot(eye.xyz,k[57].xyz)+k[57].w);
}