#version 410 core
// Past-frame capture: copies the picture part of the input into a full 0..1 texture.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
	fragColor = texture( inputTexture, uv * maxUV );
}
