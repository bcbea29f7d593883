#version 410 core
// One quad per piece, drawn instanced: instance i is piece i, so the pieces
// reach the blended layers in index order. The quad is the square around the
// piece's cull disc plus one pixel on every side (two layer texels at reduced
// resolution, where the viewport may be up to a texel wider), so rounding never drops a
// pixel whose centre lies in the disc; the fragment shader tests the disc
// itself. A dead piece, or one on the other side of the effect than the layer
// being drawn, collapses to a point and draws nothing.
layout( location = 1 ) in vec2 vUV;  // corner of the quad, 0 or 1 per axis
flat out int piece;
// The piece's values (rows 0 to 4 of pieceTex), read once per quad instead of
// once per fragment; flat, so they arrive bit for bit.
flat out vec4 pieceReach;
flat out vec4 pieceMotion;
flat out vec4 piecePose;
flat out vec4 pieceSpin;
flat out vec4 pieceCull;

uniform sampler2D pieceTex;  // row 4: centre, cull radius (negative when dead)
uniform vec2 viewSize;       // host viewport in pixels
uniform float pixelScale;    // viewport pixels per layer texel along each axis
uniform float aspect;
uniform int frontSide;       // 1: the pieces in front of the effect are drawn, 0: those behind it

void main()
{
	piece = gl_InstanceID;
	vec4 cull = texelFetch( pieceTex, ivec2( gl_InstanceID, 4 ), 0 );
	pieceReach = texelFetch( pieceTex, ivec2( gl_InstanceID, 0 ), 0 );
	pieceMotion = texelFetch( pieceTex, ivec2( gl_InstanceID, 1 ), 0 );
	piecePose = texelFetch( pieceTex, ivec2( gl_InstanceID, 2 ), 0 );
	pieceSpin = texelFetch( pieceTex, ivec2( gl_InstanceID, 3 ), 0 );
	pieceCull = cull;
	float asp = max( aspect, 1e-4 );
	vec2 centre = vec2( cull.x / asp, cull.y );
	vec2 halfSide = vec2( cull.z / asp, cull.z ) + ( pixelScale > 1.0 ? 2.0 * pixelScale : 1.0 ) / viewSize;
	// Kept near the viewport: a huge disc must not overflow the rasteriser.
	vec2 corner = clamp( centre + ( vUV * 2.0 - 1.0 ) * halfSide, vec2( -1.0 ), vec2( 2.0 ) );
	// Flying at the camera: in front of the body (the fragment shader's test).
	bool isFront = piecePose.w < -0.05;
	bool drawn = cull.z >= 0.0 && isFront == ( frontSide != 0 );
	gl_Position = drawn ? vec4( corner * 2.0 - 1.0, 0.0, 1.0 ) : vec4( 0.0, 0.0, 0.0, 1.0 );
}
