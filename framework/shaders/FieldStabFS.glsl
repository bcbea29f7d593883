#version 410 core
// Temporal smoothing of the mask field: large changes pass at once, small ones
// are damped down to the floor amin.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;  // least share of the current field, 0..1
uniform float warm;  // 0 while the previous field is not yet valid

void main()
{
	vec4 c = texture( curTex, uv );
	if( warm > 0.5 )
	{
		vec4 p = texture( prevTex, uv );
		vec4 k = clamp( amin + smoothstep( 0.06, 0.35, abs( c - p ) ), 0.0, 1.0 );
		fragColor = mix( p, c, k );
	}
	else
		fragColor = c;
}
