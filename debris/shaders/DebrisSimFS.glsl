#version 410 core
// Debris simulation: one fragment per piece on a 96 x 1 target. Every pass
// computes the complete update of the piece from the same old state and writes
// only the stage named by `stage`, so the four passes together give one
// consistent new state. Nothing here may depend on `stage` except the output.
//
// State of piece i (texel (i, 0) of each stage):
//   S0 position xy, velocity xy (frame units, y up)
//   S1 life 1 -> 0, gravity, rotation angle, spin
//   S2 size (half-extent, frame heights), phase seed, spawned this frame, life-time scale
//   S3 depth z (negative toward the camera), depth velocity, tilt, tilt speed
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect output, premultiplied
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D physTex;    // rg body-surface velocity, frame units per second
uniform sampler2D fieldTex;   // r mask, g small blur, b large blur
uniform sampler2D motionTex;  // r recent-motion history
uniform sampler2D s3Tex;

uniform float mSizeBy;
uniform float mRest;
uniform float mFric;
uniform float mCollide;  // Collide x the preset's strength
uniform float mFloor;    // the floor exists above 0.5
uniform float dt;        // 1/240 .. 1/15 s
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
uniform float aspect;
uniform float mG;
uniform float mTau;
uniform float mInherit;
uniform float mPop;
uniform float mSpin;
uniform float mLife;
uniform float mSizeMin;
uniform float mSizeMax;
uniform float mSpawn;
uniform float mDrip;
uniform float mTurb;
uniform float useMotion;

const float kFloorY = 0.03;
const float kGradStep = 0.004;

float h21( vec2 p )
{
	vec2 q = fract( p * vec2( 123.34, 456.21 ) );
	q += dot( q, q + 45.32 );
	return fract( q.x * q.y );
}

// Large blur of the mask: its slope points into the body.
float bodyB( vec2 p )
{
	return textureLod( fieldTex, p, 0.0 ).b;
}

vec2 bodyGradient( vec2 p )
{
	return vec2( bodyB( p + vec2( kGradStep, 0.0 ) ) - bodyB( p - vec2( kGradStep, 0.0 ) ),
	             bodyB( p + vec2( 0.0, kGradStep ) ) - bodyB( p - vec2( 0.0, kGradStep ) ) );
}

void main()
{
	int i = int( gl_FragCoord.x );
	float fi = float( i );
	ivec2 texel = ivec2( i, 0 );
	vec4 S0 = texelFetch( s0Tex, texel, 0 );
	vec4 S1 = texelFetch( s1Tex, texel, 0 );
	vec4 S2 = texelFetch( s2Tex, texel, 0 );
	vec4 S3 = texelFetch( s3Tex, texel, 0 );

	// An unset aspect must not divide by zero.
	float asp = max( aspect, 1e-4 );
	float stepDt = max( dt, 0.0 );

	vec2 pos = S0.xy;
	vec2 vel = S0.zw;
	float life = S1.x;
	float grav = S1.y;
	float angle = S1.z;
	float spin = S1.w;
	float size = S2.x;
	float ph = S2.y;
	float spawned = 0.0;
	float lifeScale = S2.w > 0.1 ? S2.w : 1.0;
	float z = S3.x;
	float vz = S3.y;
	float tilt = S3.z;
	float tiltSpeed = S3.w;

	if( life > 0.0 )
	{
		// Drag with gravity, solved exactly: stable for any step length.
		float sizeMid = 0.5 * ( mSizeMin + mSizeMax );
		float tau = max( mTau * clamp( size / max( sizeMid, 1e-4 ), 0.35, 2.8 ), 1e-4 );
		float k = exp( -stepDt / tau );
		vec2 gv = vec2( 0.0, -grav * tau );
		vec2 vOld = vel;
		vel = gv + ( vOld - gv ) * k;
		vel += ( vec2( h21( vec2( fi, seed ) ), h21( vec2( seed, fi + 5.0 ) ) ) - 0.5 ) * mTurb *
		       vec2( 1.0 / asp, 1.0 ) * sqrt( stepDt ) * 4.0;
		pos += gv * stepDt + ( vOld - gv ) * tau * ( 1.0 - k );

		float age = ( 1.0 - life ) * mLife;

		// The moving body, for pieces at its depth that have left it.
		if( mCollide > 0.0 && age > 0.08 && abs( z ) < 0.28 )
		{
			vec4 Fc = textureLod( fieldTex, pos, 0.0 );
			if( Fc.r > 0.5 )
			{
				vec2 gn = bodyGradient( pos );
				vec2 gP = vec2( gn.x / asp, gn.y );
				float gLen = length( gP );
				if( gLen > 1e-6 )
				{
					vec2 n = -gP / gLen;
					vec2 vP = vec2( vel.x * asp, vel.y );
					vec2 bP = textureLod( physTex, pos, 0.0 ).rg * 1.6;
					bP.x *= asp;
					vec2 vr = vP - bP;
					float vn = dot( vr, n );
					if( vn < 0.0 )
					{
						vec2 vt = vr - vn * n;
						float r = mRest * mCollide;
						float fr = mFric * mCollide;
						vr = -r * vn * n + vt * ( 1.0 - fr );
						spin += ( vt.x * n.y - vt.y * n.x ) * 40.0 * fr;  // grazing hits tumble
						tiltSpeed += abs( vn ) * 6.0 * fr;
						vec2 v = bP + vr;  // the limb's momentum carries over
						vel = vec2( v.x / asp, v.y );
					}
					float pen = max( ( Fc.g - 0.5 ) * 0.03, 0.0 ) + 0.004;
					pos += vec2( n.x / asp, n.y ) * pen * mCollide;
				}
			}
		}

		// Floor: the preset's own restitution and friction.
		if( mFloor > 0.5 && mCollide > 0.0 && grav > 0.05 )
		{
			float fy = kFloorY + size * 0.5;
			if( pos.y < fy )
			{
				pos.y = fy;
				if( vel.y < 0.0 )
				{
					vel.y = -vel.y * mRest;
					if( vel.y < 0.06 ) vel.y = 0.0;  // settled
					vel.x *= 1.0 - mFric * 0.7;
					spin *= 0.4;
					tiltSpeed *= 0.3;
				}
				vel.x *= exp( -stepDt * 6.0 * mFric );
				tilt = mix( tilt, floor( tilt / 3.14159 + 0.5 ) * 3.14159, 0.25 );  // lies down flat
			}
		}

		// Frame sides.
		if( mCollide > 0.0 )
		{
			if( pos.x < 0.0 && vel.x < 0.0 )
			{
				pos.x = 0.0;
				vel.x = -vel.x * mRest;
			}
			if( pos.x > 1.0 && vel.x > 0.0 )
			{
				pos.x = 1.0;
				vel.x = -vel.x * mRest;
			}
		}

		vz *= k;
		z = clamp( z + vz * stepDt, -1.1, 3.0 );

		angle += spin * stepDt;
		spin *= exp( -stepDt / 1.5 );
		tilt += tiltSpeed * stepDt;
		tiltSpeed *= exp( -stepDt / 2.0 );

		life -= stepDt / max( mLife * lifeScale, 1e-4 );

		// The top margin is wider: rising pieces stay visible a little longer.
		if( pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35 ) life = 0.0;
	}
	else if( h21( vec2( fi, seed ) ) < min( amount * 0.6 * mSpawn, 0.95 ) )
	{
		// Birth probe: up to 24 random candidates, the first acceptable wins.
		for( int k = 0; k < 24; ++k )
		{
			float fk = float( k );
			vec2 c = vec2( h21( vec2( fi * 1.37 + fk, seed * 1.1 ) ), h21( vec2( fk * 2.11 + fi, seed * 1.7 + 3.0 ) ) );
			vec2 bv = textureLod( physTex, c, 0.0 ).rg * 1.6;
			float spd = length( bv * vec2( asp, 1.0 ) );
			float edge = 1.0 - abs( textureLod( fieldTex, c, 0.0 ).b - 0.5 ) * 2.0;
			float mot = useMotion > 0.5 ? textureLod( motionTex, c, 0.0 ).r : 1.0;
			if( edge < 0.35 || mot < 0.3 || textureLod( fxTex, c, 0.0 ).a < 0.6 ) continue;

			vec2 gn = bodyGradient( c );
			float gLen = length( gn );
			vec2 nout = gLen > 1e-5 ? -gn / gLen : vec2( 0.0 );
			bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
			if( spd < 0.15 && !drip ) continue;
			if( drip && h21( vec2( fi + 3.0, seed * 2.3 ) ) > 0.25 ) continue;

			vec4 hh = vec4( h21( vec2( fi, seed + 7.0 ) ), h21( vec2( fi + 9.0, seed ) ), h21( vec2( seed, fi * 3.0 ) ),
			                h21( vec2( seed * 0.7, fi + 11.0 ) ) );
			float strong = smoothstep( 0.15, 1.2, spd );  // gentle .. violent

			pos = c;
			z = 0.0;
			life = 1.0;
			angle = 0.0;
			tilt = 0.0;

			if( drip )
			{
				vel = vec2( 0.0, -0.05 );
				vz = 0.0;
			}
			else
			{
				vel = bv * mInherit * inertia +
				      nout * mPop * ( 0.6 + 0.8 * hh.z ) * ( 0.5 + strong ) * vec2( 1.0 / asp, 1.0 ) * inertia +
				      ( hh.xy - 0.5 ) * vec2( 0.14 / asp, 0.14 ) * ( 0.5 + strong );
				vz = ( hh.w - 0.5 ) * 2.0 * ( mPop * 1.8 + 0.15 ) * ( 0.4 + strong ) * inertia;
			}

			grav = ( mG >= 0.0 && mG < 0.5 ) ? 0.02 + 0.12 * hh.x : mG * ( 0.8 + 0.4 * hh.x );
			spin = ( hh.y - 0.5 ) * 2.0 * mSpin * ( 0.5 + strong );
			tiltSpeed = ( hh.z - 0.5 ) * 2.0 * ( mSpin * 1.2 + 0.4 ) * ( 0.4 + strong );

			// Violence biases the size; a wide log-normal spread gives tiny bits
			// and a few big chunks.
			float sMid = 0.5 * ( mSizeMin + mSizeMax );
			float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
			size = mix( sMid, target, strong * abs( mSizeBy ) ) * ( 0.65 + 0.7 * hh.z );
			size *= exp( ( hh.w - 0.5 ) * 1.9 );
			size = clamp( size, 0.4 * mSizeMin, 2.0 * mSizeMax );

			// Light pieces are flung harder, heavy ones lag.
			float massK = clamp( size / max( sMid, 1e-4 ), 0.4, 2.5 );
			if( !drip )
			{
				vec2 inherited = bv * mInherit * inertia;
				vel = ( vel - inherited ) / sqrt( massK ) + inherited * ( 0.7 + 0.6 * fract( hh.y * 5.3 ) );
			}

			lifeScale = 0.6 + 0.8 * fract( hh.x * 7.31 + hh.w );
			ph = hh.x * 97.0;
			spawned = 1.0;
			break;
		}
	}

	if( stage < 0.5 )
		fragColor = vec4( pos, vel );
	else if( stage < 1.5 )
		fragColor = vec4( max( life, 0.0 ), grav, angle, spin );
	else if( stage < 2.5 )
		fragColor = vec4( size, ph, spawned, lifeScale );
	else
		fragColor = vec4( z, vz, tilt, tiltSpeed );
}
