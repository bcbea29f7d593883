#version 410 core
// Debris tile lists: one fragment per tile of the host viewport, writing a
// 96-bit mask (bit i of word i / 32) of the pieces that matter there: every
// living piece whose cull disc (the part of its reach where it can show)
// touches the tile, and, in tiles reaching into the floor band, every piece
// that casts a contact shadow. A tile with an empty mask is passed through.
// The test is against the tile's edges, half a pixel outside its outermost
// pixel centres, so a piece that reaches any pixel of the tile is never left out.
in vec2 uv;
layout( location = 0 ) out uvec4 tileMask;

uniform sampler2D pieceTex;  // row 4: centre, cull radius (negative when dead), shadow flag
uniform vec2 viewSize;       // host viewport in pixels
uniform float tileSize;      // pixels per tile side
uniform float aspect;

const float kShadowBand = 0.08;  // the contact shadow is drawn below this uv.y

void main()
{
	vec2 tile = floor( gl_FragCoord.xy );
	float asp = max( aspect, 1e-4 );
	vec2 lo = tile * tileSize / viewSize;
	vec2 hi = min( ( tile + 1.0 ) * tileSize, viewSize ) / viewSize;
	vec2 loA = vec2( lo.x * asp, lo.y );
	vec2 hiA = vec2( hi.x * asp, hi.y );
	bool band = lo.y < kShadowBand;

	uint words[3] = uint[3]( 0u, 0u, 0u );
	for( int i = 0; i < 96; ++i )
	{
		vec4 c = texelFetch( pieceTex, ivec2( i, 4 ), 0 );
		if( c.z < 0.0 ) continue;
		vec2 d = c.xy - clamp( c.xy, loA, hiA );
		float r = c.z * 1.0001 + 1e-5;  // slack for rounding in the pixel's own test
		if( dot( d, d ) <= r * r || ( band && c.w > 0.5 ) ) words[i / 32] |= 1u << uint( i % 32 );
	}
	tileMask = uvec4( words[0], words[1], words[2], 0u );
}
