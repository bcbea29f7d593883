#version 410 core
// Body physics: Lucas-Kanade flow of the soft mask gives the body velocity, which
// drives a damped spring whose displacement lags and overshoots the body.
// One step fills both outputs: (spring velocity, this frame's signal) for the
// velocity pair and (velocity, displacement) for the physics pair.
in vec2 uv;
layout( location = 0 ) out vec4 springOut;  // velocity pair
layout( location = 1 ) out vec4 physOut;    // physics pair

uniform sampler2D fieldTex;  // mask field: g small blur, a luma
uniform sampler2D physTex;   // previous (velocity, displacement)
uniform sampler2D physVTex;  // previous (spring velocity, signal g, signal a)
uniform sampler2D flowTex;   // per texel: signal gradient, signal, stored signal (with a margin)
uniform vec4 flowMap;        // field uv -> flowTex uv: xy scale, zw offset
uniform vec2 fieldTexel;
uniform float dt;       // seconds since the last step, 1/240..1/15
uniform float warm;     // 0 while the stored signal is not yet valid
uniform float inertia;  // strength of the acceleration drive

const float kPi = 3.14159265358979;
const float kStiffness = 101.0;  // about 1.6 Hz
const float kDamping = 2.0 * 0.35 * sqrt( kStiffness );  // damping ratio 0.35
const float kMaxDisplacement = 0.08;

void main()
{
	vec2 e = fieldTexel;
	// Valid steps are at least 1/240 s; the floor only keeps an unset uniform
	// from dividing by zero.
	float safeDt = max( dt, 1e-4 );

	vec4 F = texture( fieldTex, uv );
	vec4 Pp = texture( physTex, uv );
	vec4 Vp = texture( physVTex, uv );

	// Lucas-Kanade over a 5 x 5 window at 1.5 texel spacing.
	float sxx = 0.0, sxy = 0.0, syy = 0.0, sxt = 0.0, syt = 0.0;
	for( int j = -2; j <= 2; ++j )
	{
		for( int i = -2; i <= 2; ++i )
		{
			vec2 q = uv + vec2( float( i ), float( j ) ) * e * 1.5;
			vec4 s = texture( flowTex, q * flowMap.xy + flowMap.zw );
			vec2 g = s.xy;
			float t = ( s.z - s.w ) / safeDt;
			float w = exp( -float( i * i + j * j ) * 0.25 );
			sxx += g.x * g.x * w;
			sxy += g.x * g.y * w;
			syy += g.y * g.y * w;
			sxt += g.x * t * w;
			syt += g.y * t * w;
		}
	}

	// Regularised solve.
	float tr = sxx + syy;
	float lambda = 0.02 * tr + 0.001;
	float det = ( sxx + lambda ) * ( syy + lambda ) - sxy * sxy;
	vec2 vn = -vec2( ( syy + lambda ) * sxt - sxy * syt, ( sxx + lambda ) * syt - sxy * sxt ) / max( det, 1e-6 );
	vn = clamp( vn, -4.0, 4.0 );
	// Small flows from keying or sensor noise are not motion.
	vn *= smoothstep( 0.03, 0.09, length( vn ) );

	// Trust the flow only where there is structure to track.
	float wt = smoothstep( 20.0, 200.0, tr ) * warm;

	// Neighbour velocity: the body's inside counts more, the wide ring makes limbs move as a whole.
	vec2 nbrSum = vec2( 0.0 );
	float nbrWeight = 0.0;
	for( int k = 0; k < 8; ++k )
	{
		float a = 2.0 * kPi * float( k ) / 8.0;
		vec2 q = uv + vec2( cos( a ), sin( a ) ) * e * 2.5;
		float m = 0.3 + texture( fieldTex, q ).g;
		nbrSum += m * texture( physTex, q ).rg;
		nbrWeight += m;
	}
	vec2 nbr = nbrSum / max( nbrWeight, 1e-6 );

	// The body keeps its velocity longer than empty space.
	float inside = smoothstep( 0.3, 0.7, F.g );
	float keep = exp( -dt * ( 4.0 + ( 1.5 - 4.0 ) * inside ) );

	vec2 vel = mix( mix( nbr, Pp.rg, 0.35 ) * keep, vn, 0.6 * wt ) * warm;
	vec2 acc = clamp( ( vel - Pp.rg ) / safeDt, -6.0, 6.0 );

	vec2 sv = Vp.rg + ( -kStiffness * Pp.ba - kDamping * Vp.rg - 3.0 * inertia * acc ) * dt;
	vec2 D = clamp( Pp.ba + sv * dt, -kMaxDisplacement, kMaxDisplacement );

	springOut = vec4( sv * warm, F.g, F.a );
	physOut = vec4( vel, D * warm );
}
