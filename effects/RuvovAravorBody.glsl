
// ==== Zudi helpers ====
// Shared by the Zudi family of effects.

// First statement of an effect's main: the pixel's picture coordinate and the input
// there (P-space position, pixel size, premultiplied colour, alpha, straight colour, luma).
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP( uv ); float px = PX(); vec4 src4 = srcPM( uv ); float srcA = src4.a; vec3 src = srcA > 1e-4 ? src4.rgb / srcA : vec3( 0.0 ); float srcL = luma( src );

// Step counter that advances r times per second.
float tick( float r ) { return floor( time * r ); }

// Blends a straight colour with its coverage over the input by Mix, with the optional
// volume shading, and returns guarded premultiplied output.
vec4 finish( vec3 col, float alpha, vec2 uv )
{
	vec4 o = srcPM( uv );
	vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3( 0.0 );
	vec3 colour = mix( orig, clamp( vol3D( clamp( col, 0.0, 1.0 ), uv, Volume_3D ), 0.0, 1.0 ), Mix );
	float aa = mix( o.a, clamp( alpha, 0.0, 1.0 ), Mix );
	return safePM( vec4( colour * aa, aa ) );
}

// ==== RuvovAravor ====
// A grid of cells, each showing the whole picture zoomed and shifted at random, some in
// grey, with dark lines between them; the layout is re-drawn Rate times per second.
void main()
{
	SETUP

	vec2 n = vec2( floor( Cols + 0.5 ), floor( Rows + 0.5 ) );
	vec2 ce = floor( uv * n );
	vec2 f = fract( uv * n );

	// three randoms per cell, fixed until the tick advances
	vec3 h = hash32( ce + tick( Rate ) * 1.3 );
	float z = 1.0 + h.x * Jitter * 1.5;
	vec2 q = clamp( 0.5 + ( h.yz - 0.5 ) * Jitter * 0.5 + ( f - 0.5 ) / z, 0.0, 1.0 );

	vec4 c4 = srcPM( q );
	vec3 c = c4.a > 1e-4 ? c4.rgb / c4.a : vec3( 0.0 );
	if( h.y < Mono )
		c = vec3( luma( c ) );

	// distance to the nearest cell edge in output pixels
	float bd = min( min( f.x, 1.0 - f.x ) * resolution.x / n.x,
	                min( f.y, 1.0 - f.y ) * resolution.y / n.y );
	float ln = 1.0 - smoothstep( 5.0 * Border, 5.0 * Border + 1.0, bd );

	// the border is opaque black, even over transparent input
	fragColor = finish( c * ( 1.0 - ln ), max( c4.a, ln ), uv );
}
