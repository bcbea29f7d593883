#version 410 core
// Enlarges the scaled output into the host framebuffer unchanged.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;

void main()
{
	fragColor = texture( src, uv );
}
