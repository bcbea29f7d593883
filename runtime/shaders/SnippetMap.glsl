
float map( float value, float inMin, float inMax, float outMin, float outMax )
{
	return outMin + ( outMax - outMin ) * ( value - inMin ) / ( inMax - inMin );
}
vec2 map( vec2 value, vec2 inMin, vec2 inMax, vec2 outMin, vec2 outMax )
{
	return outMin + ( outMax - outMin ) * ( value - inMin ) / ( inMax - inMin );
}
vec3 map( vec3 value, vec3 inMin, vec3 inMax, vec3 outMin, vec3 outMax )
{
	return outMin + ( outMax - outMin ) * ( value - inMin ) / ( inMax - inMin );
}
