#version 410 core
// Separable blur of the mask: the horizontal pass blurs r into g (small kernel)
// and b (large kernel), the vertical pass blurs g and b further. r and a pass through.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;         // one texel along the blur axis
uniform float passIndex;  // 0 horizontal, 1 vertical

void main()
{
	vec4 c = texture( src, uv );
	bool horizontal = passIndex < 0.5;

	// 9 taps, sigma 2 texels.
	float small = 0.0;
	float smallWeight = 0.0;
	for( int i = -4; i <= 4; ++i )
	{
		float fi = float( i );
		float w = exp( -fi * fi / 8.0 );
		vec4 s = texture( src, uv + dir * fi );
		small += ( horizontal ? s.r : s.g ) * w;
		smallWeight += w;
	}
	small /= smallWeight;

	// 15 taps every third texel: reaches +-21 texels.
	float large = 0.0;
	float largeWeight = 0.0;
	for( int i = -7; i <= 7; ++i )
	{
		float fi = float( i );
		float w = exp( -fi * fi / 32.0 );
		vec4 s = texture( src, uv + dir * fi * 3.0 );
		large += ( horizontal ? s.r : s.b ) * w;
		largeWeight += w;
	}
	large /= largeWeight;

	fragColor = vec4( c.r, small, large, c.a );
}
