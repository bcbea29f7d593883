#version 410 core
// Debris piece values: once per frame and piece, everything the render pass
// needs that does not depend on the pixel. One column per piece, five rows:
//   0: projected centre (aspect space), base size, reach
//   1: projected velocity, perspective, height y
//   2: life, angle, phase seed, depth z
//   3: tilt
//   4: cull disc for the tile lists and the piece's quad: centre, radius (-1
//      when dead), 1 when the piece casts a contact shadow (alive and near the
//      floor). The disc holds every pixel the piece can draw: the reach disc,
//      or where smaller the disc outside which its coverage is at most 0.001,
//      the level below which the render draws nothing.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;

uniform float aspect;
uniform float lastDt;
uniform float mStretch;
uniform float mExpand;
uniform float mFlutA;
uniform float mFlutW;
uniform float mLife;
uniform float mQuant;
uniform int mShape;
uniform int coverageCull;  // 0: the cull disc is always the reach disc

const float DCAM = 2.0;  // camera distance in frame heights; the performer is at depth 0
const float kFloorY = 0.03;

// The disc (centre, radius) outside which the piece's coverage is at most
// 0.001, worked out from the render's own steps. Every shape keeps
// |dp| <= K * size wherever it covers anything; K is the shape's edge (a
// drop and a spark also stretch along their travel), or, in the last half of
// the life, the larger radius the melting blob still reaches. The sideways
// flutter moves the centre, the motion-blur squeeze widens the disc by its
// factor, and the pixel look replaces both by the snapped centre. The glow
// point's halo falls too slowly to bound: its radius stays unbounded.
vec3 VisibleDisc( float life, float ph, float z, float persp, vec2 cp, vec2 vP, float spd, float sz0 )
{
	const float kUnbounded = 3.0e38;
	float endB = 1.0 - smoothstep( 0.0, 0.5, life );
	float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );
	float szSafe = max( sz, 1e-6 );
	float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );

	float k;
	if( mShape == 0 ) k = 0.94;       // flake outline: 0.72 + 0.14 + 0.08
	else if( mShape == 1 ) k = 0.82;  // polygon: 0.82 of its circumradius
	else if( mShape == 2 ) k = 1.09;  // leaf: |y| <= 1, |x| < 0.42
	else if( mShape == 3 ) k = 1.0 + 8.0 * mStretch * spd + blurLen;      // drop, stretched
	else if( mShape == 6 ) k = 1.0 + 14.0 * mStretch * spd + blurLen + 1.08;  // spark: tail plus width
	else if( mShape == 7 ) k = 1.0;   // grain
	else if( mShape == 5 ) k = kUnbounded;
	else k = 0.99;                    // pixel square: 0.7 on both axes

	// The blob of the last half: 0.35 * 0.85 exp(-1.6 r^2) * endB (1 - 0.85 endB)
	// times the depth, fade and blur factors, against 0.001.
	float dof = clamp( abs( z ) * 0.35, 0.0, 0.6 );
	float fade = ( 1.0 - dof * 0.35 ) * smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
	float blob = 0.2975 * endB * ( 1.0 - 0.85 * endB ) * fade;
	if( blob > 0.001 ) k = max( k, sqrt( log( blob / 0.001 ) / 1.6 ) );
	if( mShape == 4 )
	{
		// Cloud puff: beyond 0.45 (its lobes' offset) all three lobes and the
		// blob fall at least as fast as exp(-1.6 d^2), d = |l| - 0.45, from
		// 0.32 (1 + 0.7 + 0.6) over the squared growth plus the blob's share.
		float grow = 1.0 + mExpand * ( 1.0 - life );
		float peak = ( 0.736 / ( grow * grow ) + 0.2975 * endB ) * ( 1.0 - 0.85 * endB ) * fade;
		k = peak > 0.001 ? 0.45 + sqrt( log( peak / 0.001 ) / 1.6 ) : 0.0;
	}
	if( k >= kUnbounded ) return vec3( cp, kUnbounded );

	// One percent and a little more for the rounding of the pixel's own steps.
	float radius = k * szSafe * 1.01 + 1e-5;
	if( mQuant > 0.5 )
	{
		float q = max( sz, 0.004 );
		return vec3( ( floor( cp / q ) + 0.5 ) * q, radius );
	}
	float age = ( 1.0 - life ) * mLife;
	vec2 centre = cp + vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;
	bool squeezed = mShape != 3 && mShape != 6 && spd > 1e-4;
	return vec3( centre, squeezed ? radius * ( 1.0 + blurLen ) : radius );
}

void main()
{
	ivec2 cell = ivec2( gl_FragCoord.xy );
	ivec2 texel = ivec2( cell.x, 0 );
	vec4 S0 = texelFetch( s0Tex, texel, 0 );
	vec4 S1 = texelFetch( s1Tex, texel, 0 );
	vec4 S2 = texelFetch( s2Tex, texel, 0 );
	vec4 S3 = texelFetch( s3Tex, texel, 0 );
	float asp = max( aspect, 1e-4 );
	vec2 Q = vec2( asp * 0.5, 0.5 );
	float z = S3.x;

	// Perspective: nearer is bigger.
	float persp = DCAM / max( DCAM + z, 0.35 );
	vec2 cp = Q + ( vec2( S0.x * asp, S0.y ) - Q ) * persp;
	vec2 vP = vec2( S0.z * asp, S0.w ) * persp;
	float spd = length( vP );
	float sz0 = S2.x * persp;
	float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;

	if( cell.y == 0 )
		fragColor = vec4( cp, sz0, ext );
	else if( cell.y == 1 )
		fragColor = vec4( vP, persp, S0.y );
	else if( cell.y == 2 )
		fragColor = vec4( S1.x, S1.z, S2.y, z );
	else if( cell.y == 3 )
		fragColor = vec4( S3.z, 0.0, 0.0, 0.0 );
	else
	{
		// A dead piece draws nothing and casts no shadow; the shadow counts
		// pieces with life from 0.001 whose height is below 0.2.
		bool shadow = S1.x >= 0.001 && S0.y - kFloorY < 0.2;
		vec3 cull = coverageCull != 0 ? VisibleDisc( S1.x, S2.y, z, persp, cp, vP, spd, sz0 ) : vec3( cp, ext );
		if( cull.z >= ext ) cull = vec3( cp, ext );
		fragColor = vec4( cull.xy, S1.x > 0.0 ? cull.z : -1.0, shadow ? 1.0 : 0.0 );
	}
}
