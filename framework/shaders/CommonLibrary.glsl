
// ==== ZirED common ====
// Shared helpers for every effect body. Assembled after the safe-math library and
// passed through the safe-math rewrite, so smoothstep/normalize/pow/sqrt below are the
// guarded fx versions. Reads inputTexture, resolution, time and the framework
// parameters Scope, Mask_Source, Luma_Key and Inertia declared by the runtime header.

#define PI  3.14159265359
#define TAU 6.28318530718

// ---- uniforms bound by the frame pipeline ----
uniform vec2 maxUV;            // visible picture / host texture size; uv -> input texture
uniform sampler2D maskField;   // r mask, g small blur, b wide blur, a luma
uniform vec2 fieldTexel;       // one field texel in uv units
uniform float beatClock;       // host bars elapsed, fractional
uniform sampler2D motionField; // r motion trail, g raw motion, b luma
uniform sampler2D physField;   // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;    // previous frame's effect memory
uniform vec2 stateTexel;
uniform float stateDt;         // seconds since the previous frame
uniform int stateIter;         // pass number within this frame
uniform sampler2D echoTex0;    // past frames, newest first
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;          // ages of echoTex0..3 in seconds
uniform int echoCount;
uniform sampler2D preTex;      // pre-pass result
uniform vec2 preTexel;

// ---- field access (coordinates clamped to the picture) ----
vec4 motionAt( vec2 p ) { return texture( motionField, clamp( p, 0.0, 1.0 ) ); }
vec2 bodyVel( vec2 p )  { return texture( physField, clamp( p, 0.0, 1.0 ) ).rg; }
vec2 inertiaD( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).ba; }

vec4 echoAt( int i, vec2 p )
{
	vec2 c = clamp( p, 0.0, 1.0 );
	if( i == 0 ) return texture( echoTex0, c );
	if( i == 1 ) return texture( echoTex1, c );
	if( i == 2 ) return texture( echoTex2, c );
	return texture( echoTex3, c );
}

vec4 stateAt( vec2 p ) { return texture( stateTex, clamp( p, 0.0, 1.0 ) ); }
vec4 preAt( vec2 p )   { return texture( preTex, clamp( p, 0.0, 1.0 ) ); }

// Unfiltered reads: per-cell data must not bleed between neighbouring texels.
vec4 stateCell( vec2 p )
{
	ivec2 s = textureSize( stateTex, 0 );
	ivec2 t = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
	return texelFetch( stateTex, t, 0 );
}
vec4 preCell( vec2 p )
{
	ivec2 s = textureSize( preTex, 0 );
	ivec2 t = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
	return texelFetch( preTex, t, 0 );
}

vec4 field( vec2 p ) { return texture( maskField, clamp( p, 0.0, 1.0 ) ); }

// ---- space and small helpers ----
float ASPECT() { return resolution.x / max( resolution.y, 1.0 ); }
float PX()     { return 1.0 / max( resolution.y, 1.0 ); }
vec2 toP( vec2 uv ) { return vec2( uv.x * ASPECT(), uv.y ); }
vec2 toUV( vec2 P ) { return vec2( P.x / ASPECT(), P.y ); }

// Anticlockwise rotation by a (columns (cos, sin) and (-sin, cos)).
mat2 rot2( float a )
{
	float c = cos( a );
	float s = sin( a );
	return mat2( c, s, -s, c );
}

float luma( vec3 c ) { return dot( c, kLuma ); }

vec3 grad4( float t, vec3 a, vec3 b, vec3 c, vec3 d )
{
	float s = clamp( t, 0.0, 1.0 ) * 3.0;
	if( s < 1.0 ) return mix( a, b, s );
	if( s < 2.0 ) return mix( b, c, s - 1.0 );
	return mix( c, d, s - 2.0 );
}

vec3 hex( int h )
{
	return vec3( float( ( h >> 16 ) & 255 ), float( ( h >> 8 ) & 255 ), float( h & 255 ) ) / 255.0;
}

// ---- hashes (float arithmetic only, stable across drivers) ----
float hash11( float p )
{
	p = fract( p * 0.1031 );
	p *= p + 33.33;
	p *= p + p;
	return fract( p );
}

float hash21( vec2 p )
{
	vec3 q = fract( vec3( p.x, p.y, p.x ) * 0.1031 );
	q += dot( q, q.yzx + 33.33 );
	return fract( ( q.x + q.y ) * q.z );
}

vec2 hash22( vec2 p )
{
	vec3 q = fract( vec3( p.x, p.y, p.x ) * vec3( 0.1031, 0.1030, 0.0973 ) );
	q += dot( q, q.yzx + 33.33 );
	return fract( ( q.xx + q.yz ) * q.zy );
}

vec3 hash32( vec2 p )
{
	vec3 q = fract( vec3( p.x, p.y, p.x ) * vec3( 0.1031, 0.1030, 0.0973 ) );
	q += dot( q, q.yxz + 33.33 );
	return fract( ( q.xxy + q.yzz ) * q.zyx );
}

// ---- noise ----
// snoise, the 3D simplex noise fbm3 sums, comes from the simplex-noise text
// placed just before this library (the noise snippet carries the same text).
float vnoise( vec2 p )
{
	vec2 i = floor( p );
	vec2 f = fract( p );
	vec2 u = f * f * ( 3.0 - 2.0 * f );
	float a = hash21( i );
	float b = hash21( i + vec2( 1.0, 0.0 ) );
	float c = hash21( i + vec2( 0.0, 1.0 ) );
	float d = hash21( i + vec2( 1.0, 1.0 ) );
	return mix( mix( a, b, u.x ), mix( c, d, u.x ), u.y );
}

float fbm2( vec2 p )
{
	float s = 0.0;
	float a = 0.5;
	for( int k = 0; k < 5; ++k )
	{
		s += a * vnoise( p );
		p = rot2( 0.5 ) * p * 2.03 + 11.7;
		a *= 0.5;
	}
	return s / 0.96875;
}

float fbm3( vec3 p )
{
	float s = 0.0;
	float a = 0.5;
	for( int k = 0; k < 4; ++k )
	{
		s += a * snoise( p );
		p = p * 2.02 + vec3( 5.1, 1.7, 9.3 );
		a *= 0.5;
	}
	return 0.5 + 0.5 * s / 0.9375;
}

// ---- input and mask ----
// Clamped, never wrapped: outside the picture repeats its edge. The clamp stops
// at the centres of the edge texels, so the bilinear filter never reaches the
// storage beyond the picture (a host's padding, or the opposite edge when the
// host left the texture at GL_REPEAT).
vec4 srcPM( vec2 p )
{
	vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	return texture( inputTexture, clamp( p * maxUV, h, max( maxUV - h, h ) ) );
}

vec3 srcRGB( vec2 p )
{
	vec4 c = srcPM( p );
	return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

float maskAt( vec2 p )
{
	vec4 c = srcPM( p );
	if( Scope < 0.5 )
		return 1.0;
	int m = int( Mask_Source + 0.5 );
	if( m == 1 )
	{
		vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
		// fully transparent input never counts as the person, however bright
		return smoothstep( Luma_Key - 0.04, Luma_Key + 0.04, luma( s ) ) * step( 1e-4, c.a );
	}
	return c.a;
}

// Gradient of mask-field channel ch (0..3) in uv units; points into the person.
vec2 fieldGrad( vec2 p, int ch )
{
	vec2 e = fieldTexel * 1.5;
	float xp = field( p + vec2( e.x, 0.0 ) )[ch];
	float xm = field( p - vec2( e.x, 0.0 ) )[ch];
	float yp = field( p + vec2( 0.0, e.y ) )[ch];
	float ym = field( p - vec2( 0.0, e.y ) )[ch];
	return vec2( xp - xm, yp - ym ) / ( 2.0 * e );
}

// ---- premultiplied output ----
vec4 outPM( vec3 c, float a )
{
	float k = clamp( a, 0.0, 1.0 );
	return vec4( clamp( c, 0.0, 1.0 ) * k, k );
}

// Final guard: NaN/inf become transparent, and rgb never exceeds alpha, so the
// host's compositing shows no bright fringes.
vec4 safePM( vec4 c )
{
	if( any( isnan( c ) ) || any( isinf( c ) ) )
		return vec4( 0.0 );
	c = clamp( c, 0.0, 1.0 );
	return vec4( min( c.rgb, vec3( c.a ) ), c.a );
}

vec4 over( vec4 top, vec4 under ) { return top + under * ( 1.0 - top.a ); }

// Premultiplied hud over a straight colour with coverage; keeps soft edges right over
// transparent areas.
void hudOver( inout vec3 col, inout float alpha, vec4 hud )
{
	float na = hud.a + alpha * ( 1.0 - hud.a );
	if( na > 1e-4 )
		col = ( hud.rgb + col * alpha * ( 1.0 - hud.a ) ) / na;
	alpha = na;
}

// ---- physics in P space ----
vec2 bodyVelP( vec2 p )
{
	vec2 v = bodyVel( p ) * 1.6;
	return vec2( v.x * ASPECT(), v.y );
}

vec2 inertiaP( vec2 p )
{
	vec2 d = inertiaD( p );
	return vec2( d.x * ASPECT(), d.y ) * Inertia;
}

// ---- 3D looks ----
// The field at uv and its differences across two texels each way (five taps):
// gB of the blurred body (wide and small blurs), gL of the luma relief (inside
// the mask only), gM of the mask.
void fxFieldSlopes( vec2 uv, out vec4 F, out vec2 gB, out vec2 gL, out vec2 gM )
{
	vec2 e = fieldTexel * 2.0;
	F = field( uv );
	vec4 Fx1 = field( uv + vec2( e.x, 0.0 ) );
	vec4 Fx0 = field( uv - vec2( e.x, 0.0 ) );
	vec4 Fy1 = field( uv + vec2( 0.0, e.y ) );
	vec4 Fy0 = field( uv - vec2( 0.0, e.y ) );
	gB = vec2( 0.65 * Fx1.b + 0.35 * Fx1.g - 0.65 * Fx0.b - 0.35 * Fx0.g,
	           0.65 * Fy1.b + 0.35 * Fy1.g - 0.65 * Fy0.b - 0.35 * Fy0.g );
	gL = F.r >= 0.2 ? vec2( Fx1.a - Fx0.a, Fy1.a - Fy0.a ) : vec2( 0.0 );
	gM = vec2( Fx1.r - Fx0.r, Fy1.r - Fy0.r );
}

// Volume shading from the keyed silhouette: the blurred mask is an inflated height
// field with luma relief. Normalised so a flat field leaves the colour unchanged.
vec3 vol3D( vec3 col, vec2 uv, float amt )
{
	if( amt <= 0.001 )
		return col;
	vec4 F;
	vec2 gB, gL, gM;
	fxFieldSlopes( uv, F, gB, gL, gM );

	vec3 N  = normalize( vec3( -( 7.0 * gB + 1.2 * gM + 1.8 * gL ), 1.0 ) );
	vec3 Ld = normalize( vec3( -0.45, 0.55, 0.7 ) );
	vec3 H  = normalize( Ld + vec3( 0.0, 0.0, 1.0 ) );

	// what a flat normal would get, so flat areas come out unchanged
	float flatD = 0.3 + Ld.z;
	float flatS = pow( H.z, 40.0 );

	float dif = ( 0.3 + clamp( dot( N, Ld ), 0.0, 1.0 ) ) / flatD;
	float rim = pow( 1.0 - clamp( N.z, 0.0, 1.0 ), 1.6 );
	float spc = max( pow( clamp( dot( N, H ), 0.0, 1.0 ), 40.0 ) - flatS, 0.0 );
	float ao  = F.b > 0.98 ? 1.0 : 0.55 + 0.45 * smoothstep( 0.0, 0.6, F.b );

	vec3 lit = col * dif * ao + ( 0.6 * col + 0.4 ) * rim * 0.7 + vec3( 0.55 * spc );
	return mix( col, lit, amt * smoothstep( 0.02, 0.25, F.r + 0.5 * F.g ) );
}

vec4 vol3DPM( vec4 pm, vec2 uv, float amt )
{
	vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3( 0.0 );
	return vec4( vol3D( c, uv, amt ) * pm.a, pm.a );
}

// Glossy tube along the outline, where the wide mask channel crosses a level.
vec4 rimTube3( vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
	if( width <= 0.001 )
		return vec4( 0.0 );
	float hw = 0.05 + 0.14 * width;
	float cb = 0.5 + 0.2 * inset;

	vec2 pp = uv * vec2( resolution.x / resolution.y, 1.0 );
	float nz = ( fbm2( pp * 7.0 + vec2( 0.0, 0.1 * time ) ) - 0.5 ) * lumpy * 1.2;

	float b = field( uv ).b;
	float w = 1.0 - abs( b - cb ) / hw + nz;
	if( w <= 0.0 )
		return vec4( 0.0 );

	vec2 e = fieldTexel * 1.5;
	float wx = abs( field( uv + vec2( e.x, 0.0 ) ).b - cb ) - abs( field( uv - vec2( e.x, 0.0 ) ).b - cb );
	float wy = abs( field( uv + vec2( 0.0, e.y ) ).b - cb ) - abs( field( uv - vec2( 0.0, e.y ) ).b - cb );

	float prof = sqrt( clamp( w, 0.0, 1.0 ) );
	vec3 N = normalize( vec3( vec2( wx, wy ) / hw * 5.0 / max( prof, 0.2 ) + 0.6 * vec2( nz ), 1.0 ) );

	vec3 Ld = normalize( vec3( -0.4, 0.6, 0.7 ) );
	float df = max( dot( N, Ld ), 0.0 );
	float sp = pow( max( reflect( -Ld, N ).z, 0.0 ), 20.0 + 60.0 * gloss );
	float fr = pow( 1.0 - N.z, 2.0 );

	vec3 col = mix( c0, c1, df ) * ( 0.45 + 0.7 * df ) + hi * sp * ( 0.4 + gloss ) + c1 * fr * 0.35;
	float al = smoothstep( 0.0, 0.15, w );
	return vec4( col * al, al );
}

// Studio 3D conversion of a finished premultiplied colour: a body-following dome with
// picture relief, lights that swing with the body's motion, a 3D edge in the effect's
// own colours and a drop shadow.
vec4 make3DPM( vec4 fx, vec2 uv, float relief, float edge, float shadow )
{
	// geometry
	vec4 F;
	vec2 gB, gL, gM;
	fxFieldSlopes( uv, F, gB, gL, gM );
	vec3 N = normalize( vec3( -( 7.5 * gB + 2.2 * gL ) * relief, 1.0 ) );

	vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3( 0.0 );
	float cm = max( c.r, max( c.g, c.b ) );
	vec3 hueC = cm > 1e-3 ? c / cm : vec3( 1.0 );

	// lighting; the key light follows the body so reflections slide when it turns
	vec2 bv = bodyVel( uv ) * 1.6;
	vec3 V  = vec3( 0.0, 0.0, 1.0 );
	vec3 Lk = normalize( vec3( -0.45 - 0.5 * bv.x, 0.62 - 0.5 * bv.y, 0.62 ) );
	vec3 Lr = normalize( vec3( 0.75, 0.25, -0.35 ) );
	vec3 Lf = normalize( vec3( 0.5, -0.3, 0.8 ) );
	float dk = max( dot( N, Lk ), 0.0 );
	float df = max( dot( N, Lf ), 0.0 );
	float wrapR = clamp( ( dot( N, Lr ) + 0.55 ) / 1.55, 0.0, 1.0 );
	float fres = pow( 1.0 - max( N.z, 0.0 ), 2.5 );
	vec3 Hk = normalize( Lk + V );
	float coat  = pow( max( dot( N, Hk ), 0.0 ), 110.0 );
	float broad = pow( max( dot( N, Hk ), 0.0 ), 14.0 );
	float ao = mix( 0.55, 1.0, smoothstep( 0.45, 0.92, F.b ) );

	vec3 lit = c * ( vec3( 1.0, 0.96, 0.9 ) * dk + vec3( 0.75, 0.85, 1.0 ) * 0.28 * df + 0.4 ) * ao
	         + vec3( 1.0, 0.97, 0.92 ) * ( 0.95 * coat + 0.18 * broad )
	         + mix( vec3( 0.65, 0.8, 1.0 ), hueC, 0.65 ) * fres * wrapR * 0.9;
	lit = 1.0 - exp( -1.7 * lit );             // filmic: nothing clips
	lit = mix( vec3( luma( lit ) ), lit, 1.18 ); // push away from grey to keep colours vivid
	vec4 r = vec4( mix( c, lit, clamp( 1.1 * relief, 0.0, 1.0 ) ) * fx.a, fx.a );

	// 3D edge in the effect's own colours
	vec2 g = fieldGrad( uv, 2 );
	vec2 inw = length( g ) > 1e-3 ? normalize( g ) * 0.015 : vec2( 0.0 );
	vec4 s4 = srcPM( uv + inw );
	vec3 tint = fx.a > 0.25 ? c : ( s4.a > 1e-3 ? s4.rgb / s4.a : vec3( 0.6 ) );
	vec4 rim = rimTube3( uv, edge, tint * 0.3, tint * 1.15 + 0.05, vec3( 1.0 ), 0.9, 0.35, 0.55 );
	vec4 res = over( rim, r );

	// soft drop shadow plus a tight contact shadow
	float sh = 0.55 * smoothstep( 0.05, 0.55, field( uv - vec2( 0.02, -0.032 ) ).b )
	         + 0.35 * smoothstep( 0.3, 0.6, field( uv - vec2( 0.004, -0.006 ) ).b );
	return over( res, vec4( 0.0, 0.0, 0.0, clamp( sh * shadow, 0.0, 0.9 ) * ( 1.0 - res.a ) ) );
}
