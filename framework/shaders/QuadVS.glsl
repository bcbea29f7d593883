#version 410 core
// Full-screen quad of the auxiliary passes: uv runs 0..1 across the target.
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 uv;
void main()
{
	gl_Position = vPosition;
	uv = vUV;
}
