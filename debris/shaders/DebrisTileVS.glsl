#version 410 core
// One quad per screen tile of the debris render, drawn instanced: the tiles
// whose piece list is empty (withPieces 0) or those with pieces (1). A tile of
// the other kind collapses to a point and draws nothing, so every pixel is
// drawn once, by the program its tile needs. uv runs 0..1 across the viewport
// as on the full-screen quad, and the tiles share their edges exactly.
layout( location = 1 ) in vec2 vUV;  // corner of the quad, 0 or 1 per axis
out vec2 uv;

uniform usampler2D tileTex;  // per-tile masks of the pieces to visit
uniform vec2 viewSize;       // host viewport in pixels
uniform int tileSize;        // pixels per tile side
uniform int withPieces;
uniform int firstTile;       // tile of instance 0, in row order (a band's first)

void main()
{
	ivec2 grid = textureSize( tileTex, 0 );
	int index = firstTile + gl_InstanceID;
	ivec2 tile = ivec2( index % grid.x, index / grid.x );
	uvec4 visit = texelFetch( tileTex, tile, 0 );
	bool pieces = ( visit.x | visit.y | visit.z ) != 0u;
	vec2 px = min( ( vec2( tile ) + vUV ) * float( tileSize ), viewSize );
	uv = px / viewSize;
	gl_Position = pieces == ( withPieces != 0 ) ? vec4( uv * 2.0 - 1.0, 0.0, 1.0 ) : vec4( 0.0, 0.0, 0.0, 1.0 );
}
