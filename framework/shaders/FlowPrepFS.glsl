#version 410 core
// The optical flow's inputs, once per field texel: xy = gradient of the tracked
// signal (central differences one texel apart), z = the signal, w = the signal
// the velocity pass stored last frame. All four are linear in the field's
// texels, so the physics pass gets at any point by one filtered read what six
// filtered reads there give (equal up to the order of the float sums).
// The target has `margin` texels on every side beyond the field, computed from
// the clamped field the same way, so reads past the field's edge still agree.
out vec4 fragColor;

uniform sampler2D fieldTex;  // g small blur, a luma
uniform sampler2D physVTex;  // ba = last frame's field g and a
uniform vec2 fieldTexel;
uniform float margin;  // texels on each side

// The soft mask with a little luma.
float sig( vec2 q )
{
	vec4 f = texture( fieldTex, q );
	return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
	vec2 e = fieldTexel;
	// Texels are positive; the floor only keeps an unset uniform from dividing by zero.
	vec2 twoE = max( 2.0 * e, vec2( 1e-9 ) );
	vec2 c = ( gl_FragCoord.xy - margin ) * e;
	vec2 g = vec2( ( sig( c + vec2( e.x, 0.0 ) ) - sig( c - vec2( e.x, 0.0 ) ) ) / twoE.x,
	               ( sig( c + vec2( 0.0, e.y ) ) - sig( c - vec2( 0.0, e.y ) ) ) / twoE.y );
	vec4 v = texture( physVTex, c );
	fragColor = vec4( g, sig( c ), 0.75 * v.b + 0.25 * v.a );
}
