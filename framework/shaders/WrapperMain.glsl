
// ---- framework main ----
#if FX_GENERIC_INERTIA
// The nine golden-angle taps of the inertia low-pass, (cos a, sin a) x r with
// a = 2.39996 k and r = 0.04 sqrt(k / 8), worked out once instead of per pixel.
const vec2 kInertiaTaps[9] = vec2[9](
	vec2( 0.0, 0.0 ),
	vec2( -0.0104279397, 0.00955290813 ),
	vec2( 0.00174838735, -0.0199234318 ),
	vec2( 0.0149038341, 0.0194390267 ),
	vec2( -0.0278519653, -0.00492625404 ),
	vec2( 0.0266816057, -0.0169732682 ),
	vec2( -0.00899231713, 0.0334535241 ),
	vec2( -0.0172462873, -0.033204902 ),
	vec2( 0.0375731997, 0.013720586 ) );
#endif

// Rides the body with inertia, runs the effect, then the studio 3D look and the motion
// reveal, and hands the host valid premultiplied colour.
void main()
{
	vec2 uv0 = i_uv / maxUV;
	fxUV = i_uv;
	fxUV0 = i_uv; // stays undisplaced for screen-fixed overlays

#if FX_GENERIC_INERTIA
	if( Inertia > 0.0 )
	{
		vec2 Dm;
		if( fxInertiaPre > 0.5 )
		{
			// low-pass already computed once for the frame
			Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
		}
		else
		{
			// same 9-tap golden-angle low-pass, taken here
			float aspYX = resolution.y / resolution.x;
			vec2 sum = vec2( 0.0 );
			for( int k = 0; k < 9; ++k )
			{
				vec2 off = kInertiaTaps[k] * vec2( aspYX, 1.0 );
				float w = k == 0 ? 2.0 : 1.0;
				sum += w * inertiaD( uv0 + off );
			}
			Dm = sum / 10.0;
		}
		float dl = length( Dm );
		if( dl > 0.02 )
			Dm *= 0.02 / dl;
		Dm *= smoothstep( 0.0015, 0.005, dl ); // no micro-jitter at rest
		fxUV = i_uv - Dm * Inertia * maxUV;
	}
#endif

	fxMainVor();

#if FX_MAKE_3D
	if( Studio_3D > 0.001 )
		fragColor = make3DPM( fragColor, uv0, Studio_3D * 0.9, Studio_3D * 0.6, Studio_3D * 0.7 );
#endif

#if FX_MOTION_REVEAL
	if( Motion_Mode > 0.5 && Motion > 0.001 )
	{
		// the reveal field has the input texture's layout: read it unnormalised,
		// inside the picture's edge texels
		vec2 rh = 0.5 / vec2( textureSize( revealField, 0 ) );
		float mv = smoothstep( 0.02, 0.5, texture( revealField, clamp( i_uv, rh, max( maxUV - rh, rh ) ) ).r );
		fragColor = mix( srcPM( uv0 ), fragColor, mix( 1.0, mv, Motion ) );
	}
#endif

	// The studio 3D colour push and the raw input mixed in by the reveal can leave
	// rgb outside 0..alpha; the host must only ever get valid premultiplied colour.
	fragColor = safePM( fragColor );
}
