// Output resolution (kind 37): a twelve-tap kernel stretched along the local edge, clamped to
// the four nearest texels, then the colour rebuilt from the half-resolution plane where it
// agrees.
Texture2D<float4> image:register(t0);Texture2D<float4> chroma:register(t1);
float4 texel(int2 f,int2 o){return image.Load(int3(clamp(f+o,int2(0,0),last),0));}
float edge_luma(float4 c){return 0.5*c.b+0.5*c.r+c.g;}
void analyse(inout float2 direction,inout float strength,float weight,float above,float left,float centre,float right,float below){
float dx=right-left;float lx=saturate(abs(dx)/max(max(abs(right-centre),abs(centre-left)),1.0/65536.0));
direction.x+=dx*weight;strength+=lx*lx*weight;
float dy=below-above;float ly=saturate(abs(dy)/max(max(abs(below-centre),abs(centre-above)),1.0/65536.0));
direction.y+=dy*weight;strength+=ly*ly*weight;}
void tap(inout float4 sum,inout float total,float2 offset,float2 direction,float2 stretch,float lobe,float clip,float4 colour){
float2 v=float2(dot(offset,direction),dot(offset,float2(-direction.y,direction.x)))*stretch;
float d2=min(dot(v,v),clip);float base=0.4*d2-1;base*=base;float window=lobe*d2-1;window*=window;
float weight=(1.5625*base-0.5625)*window;sum+=colour*weight;total+=weight;}
float4 main(float4 position:SV_Position):SV_Target{
float2 pp=position.xy*ratio-0.5;float2 fp=floor(pp);int2 f=int2(fp);pp-=fp;
float4 b=texel(f,int2(0,-1)),c=texel(f,int2(1,-1)),e=texel(f,int2(-1,0)),F=texel(f,int2(0,0));
float4 g=texel(f,int2(1,0)),h=texel(f,int2(2,0)),i=texel(f,int2(-1,1)),j=texel(f,int2(0,1));
float4 k=texel(f,int2(1,1)),l=texel(f,int2(2,1)),n=texel(f,int2(0,2)),o=texel(f,int2(1,2));
float bL=edge_luma(b),cL=edge_luma(c),eL=edge_luma(e),FL=edge_luma(F),gL=edge_luma(g),hL=edge_luma(h);
float iL=edge_luma(i),jL=edge_luma(j),kL=edge_luma(k),lL=edge_luma(l),nL=edge_luma(n),oL=edge_luma(o);
float2 direction=0;float strength=0;
analyse(direction,strength,(1-pp.x)*(1-pp.y),bL,eL,FL,gL,jL);
analyse(direction,strength,pp.x*(1-pp.y),cL,FL,gL,hL,kL);
analyse(direction,strength,(1-pp.x)*pp.y,FL,iL,jL,kL,nL);
analyse(direction,strength,pp.x*pp.y,gL,jL,kL,lL,oL);
float length2=dot(direction,direction);
if(length2<1.0/32768.0) direction=float2(1,0); else direction*=rsqrt(length2);
strength*=0.5;strength*=strength;
float diagonal=1/max(abs(direction.x),abs(direction.y));
float2 stretch=float2(1+(diagonal-1)*strength,1-0.5*strength);
float lobe=0.5+(0.21-0.5)*strength;float clip=1/lobe;
float4 sum=0;float total=0;
tap(sum,total,float2(0,-1)-pp,direction,stretch,lobe,clip,b);
tap(sum,total,float2(1,-1)-pp,direction,stretch,lobe,clip,c);
tap(sum,total,float2(-1,1)-pp,direction,stretch,lobe,clip,i);
tap(sum,total,float2(0,1)-pp,direction,stretch,lobe,clip,j);
tap(sum,total,float2(0,0)-pp,direction,stretch,lobe,clip,F);
tap(sum,total,float2(-1,0)-pp,direction,stretch,lobe,clip,e);
tap(sum,total,float2(1,1)-pp,direction,stretch,lobe,clip,k);
tap(sum,total,float2(2,1)-pp,direction,stretch,lobe,clip,l);
tap(sum,total,float2(2,0)-pp,direction,stretch,lobe,clip,h);
tap(sum,total,float2(1,0)-pp,direction,stretch,lobe,clip,g);
tap(sum,total,float2(1,2)-pp,direction,stretch,lobe,clip,o);
tap(sum,total,float2(0,2)-pp,direction,stretch,lobe,clip,n);
float4 colour=total>1.0/65536.0?sum/total:F;
colour=clamp(colour,min(min(F,g),min(j,k)),max(max(F,g),max(j,k)));
uint plane_width,plane_height;chroma.GetDimensions(plane_width,plane_height);
int2 plane_last=int2(plane_width,plane_height)-1;
float2 q=(position.xy*ratio-1)*0.5;float2 qf=floor(q);int2 qi=int2(qf);float2 t=q-qf;
float target=dot(colour.rgb,float3(0.299,0.587,0.114));
float2 difference=0;float weights=0;float confidence=1;
[unroll] for(int m=0;m<4;++m){int2 at=int2(m&1,m>>1);
float4 block=chroma.Load(int3(clamp(qi+at,int2(0,0),plane_last),0));
float spatial=(at.x==1?t.x:1-t.x)*(at.y==1?t.y:1-t.y);float range=(block.z-target)*10;
float weight=spatial*(0.001+exp(-range*range));difference+=block.xy*weight;weights+=weight;
confidence=min(confidence,block.w);}
difference/=weights;float red=target+difference.y;float blue=target+difference.x;
float green=(target-0.299*red-0.114*blue)/0.587;
colour.rgb=lerp(colour.rgb,saturate(float3(red,green,blue)),confidence);
return colour;}
