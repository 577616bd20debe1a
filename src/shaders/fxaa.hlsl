// Anti-aliasing of the finished image (kind 29): a luminance edge is found, followed along
// its length to both ends one texel at a time, and the pixel is re-sampled part of a texel
// across it. `quality` 1, 2 or 3 chooses the thresholds, the steps and the sub-pixel strength.
cbuffer C:register(b0){float2 texel;float quality;float spare;}
Texture2D image:register(t0);SamplerState filter:register(s0);
float luma_of(float3 c){return dot(c,float3(0.299,0.587,0.114));}
float luma(float2 uv){return luma_of(image.SampleLevel(filter,uv,0).rgb);}
float4 main(float4 position:SV_Position,float2 uv:TEXCOORD0):SV_Target{
float edge_threshold=0.125,minimum_contrast=0.03125,strength=0.75;int steps=12;
if(quality<1.5){edge_threshold=0.25;minimum_contrast=0.083333;steps=4;strength=0.25;}
else if(quality<2.5){edge_threshold=0.166667;minimum_contrast=0.0625;steps=8;strength=0.5;}
float4 centre=image.SampleLevel(filter,uv,0);float m=luma_of(centre.rgb);
float n=luma(uv-float2(0,texel.y)),s=luma(uv+float2(0,texel.y)),w=luma(uv-float2(texel.x,0)),e=luma(uv+float2(texel.x,0));
float low=min(m,min(min(n,s),min(w,e))),high=max(m,max(max(n,s),max(w,e)));float contrast=high-low;
if(contrast<max(minimum_contrast,high*edge_threshold))return centre;
float nw=luma(uv-texel),ne=luma(uv+float2(texel.x,-texel.y)),sw=luma(uv+float2(-texel.x,texel.y)),se=luma(uv+texel);
float horizontal=abs(nw+sw-2*w)+2*abs(n+s-2*m)+abs(ne+se-2*e);
float vertical=abs(nw+ne-2*n)+2*abs(w+e-2*m)+abs(sw+se-2*s);
bool along_x=horizontal>=vertical;
float side_a=along_x?n:w,side_b=along_x?s:e;float gradient_a=abs(side_a-m),gradient_b=abs(side_b-m);
bool first=gradient_a>=gradient_b;float average=0.5*(m+(first?side_a:side_b));float limit=0.25*max(gradient_a,gradient_b);
float2 normal=along_x?float2(0,texel.y):float2(texel.x,0);if(first)normal=-normal;
float2 tangent=along_x?float2(texel.x,0):float2(0,texel.y);
float2 origin=uv+normal*0.5;float2 negative=origin-tangent,positive=origin+tangent;
float difference_a=luma(negative)-average,difference_b=luma(positive)-average;
bool done_a=abs(difference_a)>=limit,done_b=abs(difference_b)>=limit;
for(int step=1;step<steps&&!(done_a&&done_b);++step){
if(!done_a){negative-=tangent;difference_a=luma(negative)-average;done_a=abs(difference_a)>=limit;}
if(!done_b){positive+=tangent;difference_b=luma(positive)-average;done_b=abs(difference_b)>=limit;}}
float distance_a=along_x?uv.x-negative.x:uv.y-negative.y,distance_b=along_x?positive.x-uv.x:positive.y-uv.y;
bool nearer_a=distance_a<distance_b;
float edge=0.5-min(distance_a,distance_b)/(distance_a+distance_b);
if(((nearer_a?difference_a:difference_b)<0)==(m<average))edge=0;
float local=(2*(n+s+w+e)+nw+ne+sw+se)/12;
float subpixel=saturate(abs(local-m)/contrast);subpixel=subpixel*subpixel*(3-2*subpixel);subpixel=subpixel*subpixel*strength;
return float4(image.SampleLevel(filter,uv+normal*max(edge,subpixel),0).rgb,centre.a);}