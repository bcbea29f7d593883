#version 410 core
// Debris render of a tile that no piece reaches and no piece shadows: what the
// full render pass leaves there, the effect output with colour never above alpha.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;  // effect output, premultiplied

void main()
{
	vec4 o = texture( fxTex, uv );
	o.a = clamp( o.a, 0.0, 1.0 );
	fragColor = vec4( clamp( o.rgb, vec3( 0.0 ), vec3( o.a ) ), o.a );
}
