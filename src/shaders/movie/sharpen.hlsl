// Output resolution (kind 38): each channel sharpened by the largest negative lobe that keeps
// every channel within range, softened where the centre stands out from its ring (noise).
Texture2D<float4> image:register(t0);
float edge_luma(float3 c){return 0.5*c.b+0.5*c.r+c.g;}
float4 main(float4 position:SV_Position):SV_Target{
int2 p=int2(position.xy);uint width,height;image.GetDimensions(width,height);int2 last=int2(width,height)-1;
float4 centre=image.Load(int3(p,0));float3 e=centre.rgb;
float3 b=image.Load(int3(clamp(p+int2(0,-1),int2(0,0),last),0)).rgb;
float3 d=image.Load(int3(clamp(p+int2(-1,0),int2(0,0),last),0)).rgb;
float3 f=image.Load(int3(clamp(p+int2(1,0),int2(0,0),last),0)).rgb;
float3 h=image.Load(int3(clamp(p+int2(0,1),int2(0,0),last),0)).rgb;
float bL=edge_luma(b),dL=edge_luma(d),eL=edge_luma(e),fL=edge_luma(f),hL=edge_luma(h);
float range=max(max(max(bL,dL),max(fL,hL)),eL)-min(min(min(bL,dL),min(fL,hL)),eL);
float noise=1-0.5*saturate(abs((bL+dL+fL+hL)/4-eL)/max(range,1.0/65536.0));
float3 low=min(min(b,d),min(f,h));float3 high=max(max(b,d),max(f,h));
float3 hit_low=low/max(4*high,1.0/65536.0);float3 hit_high=(1-high)/min(4*low-4,-1.0/65536.0);
float3 lobes=max(-hit_low,hit_high);
float lobe=clamp(max(max(lobes.r,lobes.g),lobes.b),-0.1875,0)*sharpness*noise;
return float4((lobe*(b+d+f+h)+e)/(4*lobe+1),centre.a);}
