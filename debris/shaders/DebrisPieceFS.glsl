#version 410 core
// Debris piece values: once per frame and piece, everything the render pass
// needs that does not depend on the pixel. One column per piece, five rows:
//   0: projected centre (aspect space), base size, reach
//   1: projected velocity, perspective, height y
//   2: life, angle, phase seed, depth z
//   3: tilt
//   4: cull disc for the tile lists: centre, reach (-1 when dead), 1 when the
//      piece casts a contact shadow (alive and near the floor)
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

const float DCAM = 2.0;  // camera distance in frame heights; the performer is at depth 0
const float kFloorY = 0.03;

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
		fragColor = vec4( cp, S1.x > 0.0 ? ext : -1.0, shadow ? 1.0 : 0.0 );
	}
}
