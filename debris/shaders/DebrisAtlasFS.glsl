#version 410 core
// Piece atlas: 12 x 8 tiles of 32 x 32 texels, tile of piece i at column
// i mod 12, row i div 12. A piece born this frame gets a square of the effect
// output around its birth point (+- size frame heights); every other tile is
// copied forward unchanged.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output
uniform sampler2D prevAtlas;  // the atlas of the previous frame
uniform sampler2D s0Tex;      // new state: birth point
uniform sampler2D s2Tex;      // new state: size, spawned
uniform float aspect;

const vec2 kTiles = vec2( 12.0, 8.0 );

void main()
{
	vec2 t = floor( uv * kTiles );
	int i = clamp( int( t.y ) * 12 + int( t.x ), 0, 95 );
	vec4 S2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
	if( S2.z < 0.5 )
	{
		// An exact texel copy: filtering would blur the tiles a little more each frame.
		fragColor = texelFetch( prevAtlas, ivec2( gl_FragCoord.xy ), 0 );
		return;
	}
	vec2 loc = fract( uv * kTiles ) * 2.0 - 1.0;
	vec2 c = texelFetch( s0Tex, ivec2( i, 0 ), 0 ).xy;
	fragColor = texture( fxTex, c + loc * S2.x * vec2( 1.0 / max( aspect, 1e-4 ), 1.0 ) );
}
