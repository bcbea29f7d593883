
// 3D simplex noise in -1..1 and a few octaves of it. The snippet's text is the
// shared simplex noise (snoise), then these.
float simplex3d( vec3 v ) { return snoise( v ); }
float fractal_noise( vec3 p, int octaves )
{
	float sum = 0.0, amplitude = 0.5;
	for( int i = 0; i < octaves; ++i )
	{
		sum += amplitude * simplex3d( p );
		p *= 2.0;
		amplitude *= 0.5;
	}
	return sum;
}
