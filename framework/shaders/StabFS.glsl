#version 410 core
// Input stabiliser: smooths the alpha over time and rebuilds premultiplied colour
// from the unpremultiplied colour, so faint edges keep a stable hue.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;  // the picture's part of the input
uniform float amin;  // least share of the current alpha, 0..1
uniform float warm;  // 0 while the previous frame is not yet valid

void main()
{
	// The copy keeps the input's layout, but beyond the picture it repeats the
	// picture's edge instead of the host's padding, so later passes that filter
	// at the edge see the edge (clamped to the edge texel centres, no wrap).
	vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	vec4 c = texture( inputTexture, clamp( uv, h, max( maxUV - h, h ) ) );
	vec4 p = texture( prevTex, uv );
	float a = c.a;
	if( warm > 0.5 )
	{
		float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
		a = mix( p.a, c.a, k );
	}
	// Nearly transparent pixels carry no trustworthy colour: keep the previous one.
	vec3 colour = vec3( 0.0 );
	if( c.a > 0.02 )
		colour = c.rgb / c.a;
	else if( p.a > 0.001 )
		colour = p.rgb / p.a;
	fragColor = vec4( colour * a, a );
}
