#version 410 core
// Mask field: r = mask coverage, a = luma x alpha, both averaged over a 2 x 2
// pattern a quarter field texel around the centre. g and b are left to the blurs.
// Compiled behind the safe-math library and the luma weights kLuma.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;  // 0 alpha, 1 luma key, 2 full frame
uniform float lumaKey;

void main()
{
	int mode = int( floor( maskMode + 0.5 ) );
	vec2 o = fieldTexel * 0.25;
	vec2 taps[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );
	// the picture's edge texel centres: no tap filters in storage beyond the picture
	vec2 lo = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	vec2 hi = max( maxUV - lo, lo );
	float m = 0.0;
	float l = 0.0;
	for( int i = 0; i < 4; ++i )
	{
		vec4 c = texture( inputTexture, clamp( ( uv + taps[i] ) * maxUV, lo, hi ) );
		vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
		float y = dot( s, kLuma );
		float tapMask;
		if( mode == 2 )
			tapMask = 1.0;
		else if( mode == 1 )
			tapMask = c.a > 1e-4 ? fxSmoothstep( lumaKey - 0.04, lumaKey + 0.04, y ) : 0.0;
		else
			tapMask = c.a;
		m += tapMask;
		l += y * c.a;
	}
	fragColor = vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
}
