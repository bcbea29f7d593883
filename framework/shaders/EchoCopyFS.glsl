#version 410 core
// Past-frame capture: copies the picture part of the input into a full 0..1 texture.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
	// no texel beyond the picture's edge texels reaches the copy
	vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
	fragColor = texture( inputTexture, clamp( uv * maxUV, h, max( maxUV - h, h ) ) );
}
