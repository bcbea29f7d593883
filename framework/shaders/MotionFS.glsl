#version 410 core
// Motion field: r = fading trail of motion, g = raw motion of this frame,
// b = luma of this frame (next frame's reference), a = 1.
// Compiled behind the safe-math library and the luma weights kLuma.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;   // 0..1, higher detects smaller changes
uniform float decay;  // trail factor per frame, already scaled to the frame time
uniform float warm;   // 0 while the previous luma is not yet valid

void main()
{
	vec2 o = fieldTexel * 0.25;
	// the picture's edge texel centres: no tap filters in storage beyond the picture
	vec2 lo = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	vec2 hi = max( maxUV - lo, lo );
	float lc = 0.0;
	lc += dot( texture( inputTexture, clamp( ( uv + vec2( -o.x, -o.y ) ) * maxUV, lo, hi ) ).rgb, kLuma );
	lc += dot( texture( inputTexture, clamp( ( uv + vec2( o.x, -o.y ) ) * maxUV, lo, hi ) ).rgb, kLuma );
	lc += dot( texture( inputTexture, clamp( ( uv + vec2( -o.x, o.y ) ) * maxUV, lo, hi ) ).rgb, kLuma );
	lc += dot( texture( inputTexture, clamp( ( uv + vec2( o.x, o.y ) ) * maxUV, lo, hi ) ).rgb, kLuma );
	lc *= 0.25;

	vec4 p = texture( prevTex, uv );
	float thr = 0.14 + ( 0.012 - 0.14 ) * sens;
	// the edges meet for a sensitivity of about 1.2; fxSmoothstep then answers with a step
	float raw = fxSmoothstep( thr, 2.5 * thr + 0.02, abs( lc - p.b ) ) * warm;

	float nb = 0.25 * ( texture( prevTex, uv + vec2( fieldTexel.x, 0.0 ) ).r
	                  + texture( prevTex, uv - vec2( fieldTexel.x, 0.0 ) ).r
	                  + texture( prevTex, uv + vec2( 0.0, fieldTexel.y ) ).r
	                  + texture( prevTex, uv - vec2( 0.0, fieldTexel.y ) ).r );
	// The trail spreads to its neighbours and fades, so it never sticks.
	float hist = max( raw, ( 0.5 * p.r + 0.5 * nb ) * decay );
	fragColor = vec4( hist, raw, lc, 1.0 );
}
