#version 410 core
// Reveal field: r = soft fading trail of changed pixels, g = raw change of this frame.
// Compiled behind the safe-math library and the luma weights kLuma.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // this frame, stabilised
uniform sampler2D prevTex;  // previous frame, stabilised
uniform sampler2D histTex;  // previous reveal field
uniform vec2 texel;
uniform vec2 maxUV;   // the picture's part of the stabilised copies
uniform float thr;    // least luma or alpha change that counts
uniform float decay;  // trail factor per frame, already scaled to the frame time
uniform float warm;   // 0 while the previous frame is not yet valid

// Reads stop at the centres of the picture's edge texels, as at a clamped edge.
vec2 inPicture( vec2 q ) { return clamp( q, 0.5 * texel, max( maxUV - 0.5 * texel, 0.5 * texel ) ); }

float changed( vec2 q )
{
	q = inPicture( q );
	vec4 c = texture( curTex, q );
	vec4 p = texture( prevTex, q );
	float d = max( abs( dot( c.rgb, kLuma ) - dot( p.rgb, kLuma ) ), 0.8 * abs( c.a - p.a ) );
	return d >= thr ? 1.0 : 0.0;
}

void main()
{
	// A change counts only where several neighbours changed too (ignores single-pixel noise).
	float n = 0.0;
	for( int j = -1; j <= 1; ++j )
		for( int i = -1; i <= 1; ++i )
			n += changed( uv + vec2( float( i ), float( j ) ) * texel );
	float raw = smoothstep( 2.5, 5.0, n ) * warm;

	float hb = 0.5 * texture( histTex, inPicture( uv ) ).r
	         + 0.125 * ( texture( histTex, inPicture( uv + vec2( 2.0 * texel.x, 0.0 ) ) ).r
	                   + texture( histTex, inPicture( uv - vec2( 2.0 * texel.x, 0.0 ) ) ).r
	                   + texture( histTex, inPicture( uv + vec2( 0.0, 2.0 * texel.y ) ) ).r
	                   + texture( histTex, inPicture( uv - vec2( 0.0, 2.0 * texel.y ) ) ).r );
	float h = max( raw, hb * decay );
	fragColor = vec4( h, raw, 0.0, 1.0 );
}
