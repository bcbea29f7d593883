#version 410 core
// Debris composite of a tile that pieces reach or shadow: the effect output
// between the layers the pieces were blended into, front pieces and their
// glow over it, back pieces, their glow and the contact shadow under it.
// Output is premultiplied with colour never above alpha.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // effect output, premultiplied
uniform sampler2D pieceTex;   // per-piece values of this frame, 96 x 5
uniform usampler2D tileTex;   // per-tile masks of the pieces to visit
// The layers hold one band of rows of the viewport, starting at bandRow.
uniform sampler2D frontTex;   // pieces in front of the effect, stacked in index order
uniform sampler2D backTex;    // pieces behind it
#if DEBRIS_GLOWS
uniform sampler2D glowFTex;   // rgb: summed glow of the front pieces
uniform sampler2D glowBTex;   // rgb: summed glow of the back pieces
#endif
uniform vec2 viewSize;        // host viewport in pixels
uniform vec2 tileOrigin;      // host viewport origin, window pixels
uniform int tileSize;         // pixels per tile side
uniform int layerScale;       // viewport pixels per layer texel along each axis (DEBRIS_SOFT)
uniform int bandRow;          // viewport row of the bottom edge of the layers' first row
uniform float aspect;

const float kFloorY = 0.03;

// The layers' value at viewport pixel px: its own texel, or with DEBRIS_SOFT
// the reduced-resolution layer filtered up (a texel's centre is the centre of
// its layerScale x layerScale pixels).
vec4 layerAt( sampler2D layer, ivec2 px )
{
#if DEBRIS_SOFT
	// Texels outside the viewport are never drawn: at its edges, the nearest drawn texel.
	float s = float( layerScale );
	vec2 lastCentre = s * ceil( viewSize / s ) - 0.5 * s;
	vec2 q = clamp( vec2( px ) + 0.5, vec2( 0.5 * s ), lastCentre );
	vec2 t = ( q - vec2( 0.0, float( bandRow ) ) ) / s;
	return textureLod( layer, t / vec2( textureSize( layer, 0 ) ), 0.0 );
#else
	return texelFetch( layer, px - ivec2( 0, bandRow ), 0 );
#endif
}

void main()
{
	float asp = max( aspect, 1e-4 );
	vec4 f = texture( fxTex, uv );
	ivec2 px = ivec2( gl_FragCoord.xy - tileOrigin );
	vec4 front = layerAt( frontTex, px );
	vec4 back = layerAt( backTex, px );
#if DEBRIS_GLOWS
	vec3 glowF = layerAt( glowFTex, px ).rgb;
	vec3 glowB = layerAt( glowBTex, px ).rgb;
#else
	vec3 glowF = vec3( 0.0 );
	vec3 glowB = vec3( 0.0 );
#endif

	// Contact shadow of every living piece near the floor, drawn only in the
	// floor band; the tile lists there name every such piece.
	float floorShadow = 0.0;
	if( uv.y < 0.08 )
	{
		vec2 P = vec2( uv.x * asp, uv.y );
		ivec2 tile = px / max( tileSize, 1 );
		uvec4 visit = texelFetch( tileTex, clamp( tile, ivec2( 0 ), textureSize( tileTex, 0 ) - 1 ), 0 );
		for( int word = 0; word < 3; ++word )
		{
			uint bits = word == 0 ? visit.x : ( word == 1 ? visit.y : visit.z );
			while( bits != 0u )
			{
				int i = word * 32 + findLSB( bits );
				bits &= bits - 1u;
				vec4 motion = texelFetch( pieceTex, ivec2( i, 1 ), 0 );  // velocity, perspective, height
				float hgt = motion.w - kFloorY;
				if( hgt < 0.2 )
				{
					vec4 reach = texelFetch( pieceTex, ivec2( i, 0 ), 0 );  // centre, base size, reach
					float life = texelFetch( pieceTex, ivec2( i, 2 ), 0 ).x;
					vec2 sp = vec2( P.x - reach.x, ( P.y - kFloorY ) * 5.0 );
					float alive = life >= 0.001 ? 1.0 : 0.0;
					floorShadow = max( floorShadow, exp( -dot( sp, sp ) / max( 2.0 * reach.z * reach.z, 1e-6 ) ) *
					                                    exp( -max( hgt, 0.0 ) * 12.0 ) * alive * 0.5 );
				}
			}
		}
	}

	vec4 gB = vec4( glowB, clamp( max( max( glowB.r, glowB.g ), glowB.b ), 0.0, 1.0 ) );
	vec4 gF = vec4( glowF, clamp( max( max( glowF.r, glowF.g ), glowF.b ), 0.0, 1.0 ) );
	vec4 behind = back + gB * ( 1.0 - back.a );
	behind += vec4( 0.0, 0.0, 0.0, floorShadow ) * ( 1.0 - behind.a );
	vec4 res = f + behind * ( 1.0 - f.a );
	vec4 infront = front + gF * ( 1.0 - front.a );
	vec4 o = infront + res * ( 1.0 - infront.a );
	o.a = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( o.a ) ), o.a );
}
