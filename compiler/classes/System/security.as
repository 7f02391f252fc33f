intrinsic class System.security
{
	static function allowDomain():Void;
	static function allowInsecureDomain():Void;
	static function loadPolicyFile(url:String):Void;
}
