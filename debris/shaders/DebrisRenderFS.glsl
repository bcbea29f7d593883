#version 410 core
// Debris render of one piece (the instance of its quad): the piece in 3D
// (perspective, flutter, tilt, motion blur, shape, lighting, end-of-life blur,
// depth haze) as premultiplied colour, blended into the layer it belongs to.
// Pieces flying at the camera go to the front layer, the others to the back
// layer, each side drawn apart; glowing materials add their light to that
// side's glow sum. The quads arrive
// in index order, so a piece with a higher index lies over the lower ones of
// its layer, and a layer the piece does not reach keeps its value exactly. The
// layers hold one band of rows of the viewport at a time.
flat in int piece;
flat in vec4 pieceReach;   // centre, base size, reach
flat in vec4 pieceMotion;  // velocity, perspective, height
flat in vec4 piecePose;    // life, angle, phase seed, z
flat in vec4 pieceSpin;    // x: tilt
flat in vec4 pieceCull;    // centre, cull radius
layout( location = 0 ) out vec4 layerOut;  // the piece's layer: front or back, as its quad was drawn
#if DEBRIS_GLOWS
layout( location = 1 ) out vec4 glowOut;  // rgb: glow to add to that side
#endif

uniform sampler2D fxTex;      // effect output, premultiplied
uniform sampler2D atlasTex;   // piece tiles
uniform vec2 viewSize;        // host viewport in pixels
uniform float bandRow;        // viewport row of the bottom edge of the layers' first row
uniform float pixelScale;     // viewport pixels per layer texel along each axis (above 1 for soft pieces)

uniform float aspect;
uniform float ptime;  // debris clock, s
uniform float mLife;
uniform float lastDt;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
uniform int mShape;

const float DCAM = 2.0;  // camera distance in frame heights; the performer is at depth 0
const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );  // key light
const float kFloorY = 0.03;
const vec2 kTiles = vec2( 12.0, 8.0 );
const vec3 kView = vec3( 0.0, 0.0, 1.0 );

float h21( vec2 p )
{
	vec2 q = fract( p * vec2( 123.34, 456.21 ) );
	q += dot( q, q + 45.32 );
	return fract( q.x * q.y );
}

vec3 unpm( vec4 c, vec3 d )
{
	return c.a > 1e-3 ? c.rgb / c.a : d;
}

float satan( float y, float x )
{
	return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x );
}

vec4 atlasAt( vec2 tile, vec2 t )
{
	return textureLod( atlasTex, ( tile + t ) / kTiles, 0.0 );
}

void main()
{
	vec2 uv = ( gl_FragCoord.xy * pixelScale + vec2( 0.0, bandRow ) ) / viewSize;
	float asp = max( aspect, 1e-4 );
	vec2 P = vec2( uv.x * asp, uv.y );
	bool shiny = mShape == 1 || mShape == 3 || mShape == 8;
	int i = piece;

	vec4 reach = pieceReach;
	vec2 cp = reach.xy;
	float sz0 = reach.z;
	float ext = reach.w;
	vec2 dp0 = P - cp;
	if( dot( dp0, dp0 ) > ext * ext ) discard;
	// Outside the disc where its coverage can exceed 0.001 the piece draws nothing either.
	vec4 cull = pieceCull;
	vec2 dv = P - cull.xy;
	if( dot( dv, dv ) > cull.z * cull.z ) discard;
	vec4 motion = pieceMotion;
	vec4 pose = piecePose;
	float life = pose.x;
	if( life <= 0.0 ) discard;

	// Bounce light from the effect around the pixel and from the floor below it.
	vec2 ox = vec2( 0.05 / asp, 0.0 );
	vec2 oy = vec2( 0.0, 0.05 );
	vec4 envS = texture( fxTex, uv + ox ) + texture( fxTex, uv - ox ) + texture( fxTex, uv + oy ) +
	            texture( fxTex, uv - oy );
	vec3 env = unpm( envS * 0.25, vec3( 0.0 ) ) * min( envS.a * 0.25 + 0.15, 1.0 );
	vec3 floorColour = unpm( texture( fxTex, vec2( uv.x, 0.04 ) ), env );

	vec2 vP = motion.xy;
	float spd = length( vP );
	float persp = motion.z;
	float z = pose.w;
	float age = ( 1.0 - life ) * mLife;
	float ph = pose.z;
	float endB = 1.0 - smoothstep( 0.0, 0.5, life );  // last half of the life: melt into a blur
	float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );
	float szSafe = max( sz, 1e-6 );  // a zero-size piece must not divide by zero

	// Flutter: sideways sway.
	vec2 dp = dp0 - vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;

	// Motion blur: one frame of shutter squeezes the piece along its travel.
	float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
	if( mShape != 3 && mShape != 6 && spd > 1e-4 )
	{
		vec2 e = vP / spd;
		dp -= e * dot( dp, e ) * ( 1.0 - 1.0 / ( 1.0 + blurLen ) );
	}

	// Pixel look: the centre snaps to a grid of the piece's own size.
	if( mQuant > 0.5 )
	{
		float q = max( sz, 0.004 );
		dp = P - ( floor( cp / q ) + 0.5 ) * q;
	}

	float ang = pose.y + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + ph * 1.3 ) : 0.0 );
	float tilt = pieceSpin.x + ( mFlutW > 0.0 ? 0.9 * sin( mFlutW * 0.7 * age + ph ) : 0.0 );

	// A flipping piece is foreshortened edge-on; leaves glide mostly face-on.
	float ct = cos( tilt );
	float fore = max( abs( ct ), mShape == 2 ? 0.38 : 0.2 );
	float ca = cos( ang );
	float sa = sin( ang );
	vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / szSafe;
	vec2 lf = vec2( l.x / fore, l.y );

	vec3 n = normalize( vec3( ca * sin( tilt ), sa * sin( tilt ), ct ) );
	float dif = abs( dot( n, Lk ) );
	float backside = ct < 0.0 ? 0.62 : 1.0;

	// Shape: coverage m, premultiplied colour c, emissive share, side-face share.
	vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
	vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );
	vec4 centre = atlasAt( tile, vec2( 0.5 ) );
	float m = 0.0;
	vec4 c = vec4( 0.0 );
	float emissive = 0.0;
	float thick = 0.0;
	float r = length( lf );

	if( mShape == 0 )
	{
		// Irregular flake, a different outline per piece.
		float th = satan( lf.y, lf.x );
		float rr = 0.72 + 0.14 * sin( 3.0 * th + ph ) + 0.08 * sin( 5.0 * th + 1.7 * ph );
		m = 1.0 - smoothstep( rr - 0.06, rr, r );
		thick = 0.35 * smoothstep( rr - 0.12 - 0.25 * ( 1.0 - fore ), rr - 0.04, r );
		c = atlasAt( tile, tuv );
	}
	else if( mShape == 1 )
	{
		// Faceted polygon of 3, 4 or 5 sides; a cut edge catches light.
		float nn = 3.0 + floor( 3.0 * fract( 0.37 * ph ) );
		float th = satan( lf.y, lf.x ) + ph;
		float rp = cos( 3.14159 / nn ) / cos( mod( th, 6.28318 / nn ) - 3.14159 / nn );
		m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
		thick = smoothstep( 0.82 * rp - 0.1 - 0.35 * ( 1.0 - fore ), 0.82 * rp - 0.02, r );
		c = atlasAt( tile, tuv );
		c.rgb += 0.3 * thick * c.a;
	}
	else if( mShape == 2 )
	{
		// Leaf with a midrib.
		float span = max( 1.0 - lf.y * lf.y, 0.0 );
		float w = 0.42 * ( span > 0.0 ? pow( span, 0.7 ) : 0.0 );
		m = ( 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) ) * ( abs( lf.y ) <= 1.0 ? 1.0 : 0.0 );
		thick = 0.25 * smoothstep( w - 0.1, w - 0.02, abs( lf.x ) );
		c = atlasAt( tile, tuv );
		c.rgb *= 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x );
		c.rgb += vec3( 0.12, 0.14, 0.05 ) * exp( -90.0 * lf.x * lf.x ) * c.a;
	}
	else if( mShape == 3 )
	{
		// Drop: clear body, bright rim, highlight; stretched along its travel.
		vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, -1.0 );
		vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / szSafe;
		q.x /= 1.0 + 8.0 * mStretch * spd + blurLen;
		m = 1.0 - smoothstep( 0.85, 1.0, length( q ) );
		vec3 body = unpm( centre, vec3( 0.6 ) );
		vec3 nd = vec3( 0.9 * q, sqrt( max( 1.0 - 0.81 * dot( q, q ), 0.0 ) ) );
		float fr0 = 1.0 - nd.z;
		float fr = fr0 * fr0 * fr0;
		vec3 col = mix( 1.05 * body + 0.08, env + 0.6 * body + 0.25, fr ) +
		           1.6 * pow( max( dot( reflect( -Lk, nd ), kView ), 0.0 ), 50.0 );
		c = vec4( col, 0.85 + 0.15 * fr );
		n = nd;
		dif = 1.0;
		backside = 1.0;
	}
	else if( mShape == 4 )
	{
		// Cloud puff: three soft lobes rolling about each other.
		float rot = age * ( 0.6 + 0.4 * fract( ph ) );
		vec2 o1 = 0.45 * vec2( cos( ph + rot ), sin( ph + rot ) );
		vec2 o2 = 0.4 * vec2( cos( 1.7 * ph - rot ), sin( 1.7 * ph - rot ) );
		vec2 d1 = l - o1;
		vec2 d2 = l - o2;
		m = 0.32 * ( exp( -2.2 * dot( l, l ) ) + 0.7 * exp( -3.0 * dot( d1, d1 ) ) + 0.6 * exp( -3.5 * dot( d2, d2 ) ) );
		c = vec4( unpm( atlasAt( tile, clamp( 0.15 * l + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
		emissive = mAdditive;
	}
	else if( mShape == 5 )
	{
		// Glow point: core plus a four-point star.
		float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + 5.0 * ph );
		m = ( exp( -14.0 * dot( l, l ) ) + 0.5 * ( exp( -22.0 * abs( l.x ) ) * exp( -1.5 * l.y * l.y ) +
		                                           exp( -22.0 * abs( l.y ) ) * exp( -1.5 * l.x * l.x ) ) ) *
		    mix( 1.0, tw, mTwinkle );
		c = vec4( 1.6 * mix( unpm( centre, vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ), 1.0 );
		emissive = 1.0;
	}
	else if( mShape == 6 )
	{
		// Spark streak: the tail trails the head and cools white -> orange -> red.
		vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, 1.0 );
		vec2 q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / szSafe;
		float len = 1.0 + 14.0 * mStretch * spd + blurLen;
		float along = clamp( q.x / len, -1.0, 0.3 );
		m = exp( -6.0 * q.y * q.y ) * smoothstep( -1.0, -0.2, along ) * ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) ) *
		    mix( 1.0, 0.7 + 0.3 * sin( 30.0 * ptime + 7.0 * ph ), mTwinkle );
		float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
		vec3 hot = 1.8 * mix( unpm( centre, vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 );
		c = vec4( mix( hot, vec3( 1.0, 0.35, 0.08 ), 0.6 * cool ), 1.0 );
		emissive = 1.0;
	}
	else if( mShape == 7 )
	{
		// Grain.
		m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
		c = vec4( unpm( centre, vec3( 0.7 ) ) * ( 0.8 + 0.4 * h21( vec2( float( i ), 3.0 ) ) ), 1.0 );
	}
	else
	{
		// Pixel square; flickers with a new draw 15 times per second.
		if( h21( vec2( float( i ), floor( 15.0 * ptime ) ) ) < 0.18 ) discard;
		vec2 lq = dp / szSafe;
		float mx = max( abs( lq.x ), abs( lq.y ) );
		m = mx <= 0.7 ? 1.0 : 0.0;
		thick = mx >= 0.55 ? 0.4 : 0.0;
		c = atlasAt( tile, clamp( 0.5 * lq + 0.5, 0.02, 0.98 ) );
	}

	// Lighting of the solid shapes.
	if( emissive < 0.5 && mShape != 3 )
	{
		vec3 alb = unpm( c, vec3( 0.5 ) );
		float nearFloor = exp( -max( motion.w - kFloorY, 0.0 ) * 10.0 );
		vec3 floorBounce = floorColour * 0.25 * nearFloor;
		vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + env * alb * 0.45 + floorBounce * alb;
		col = mix( col, col * 0.55, thick );
		if( shiny ) col += vec3( 1.0 ) * pow( max( dot( reflect( -Lk, n ), kView ), 0.0 ), 40.0 ) * 0.8;
		c = vec4( min( col, vec3( 1.0 ) ) * c.a, c.a );
	}

	// Every piece a little brighter or darker.
	c.rgb *= 0.72 + 0.56 * fract( ph * 3.17 );

	if( mShape == 4 )
	{
		float grow = 1.0 + mExpand * ( 1.0 - life );
		m /= grow * grow;  // the same mass over a bigger area
	}
	else if( mShape == 5 )
	{
		m += 0.18 / ( 1.0 + dot( l, l ) * 10.0 );  // inverse-square halo
	}

	// End of life: melt into a soft blob, then gone.
	float blob = exp( -r * r * 1.6 ) * 0.85;
	m = mix( m, min( m, blob ) + blob * 0.35, endB ) * ( 1.0 - 0.85 * endB );

	// Depth: out of focus away from the body's plane, darker behind it.
	float dof = clamp( abs( z ) * 0.35, 0.0, 0.6 );
	m *= 1.0 - dof * 0.35;
	if( z > 0.0 ) c.rgb *= 1.0 - clamp( z * 0.18, 0.0, 0.45 );

	m *= smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
	if( m <= 0.001 ) discard;

	vec3 glow = vec3( 0.0 );
	if( emissive > 0.0 )
	{
		glow = c.rgb * m * emissive;
		c *= 1.0 - emissive;
	}

	c *= m;
	layerOut = c;
#if DEBRIS_GLOWS
	glowOut = vec4( glow, 0.0 );
#endif
}
