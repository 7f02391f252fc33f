intrinsic dynamic class LocalConnection
{
	function LocalConnection();
	function allowDomain(sendingDomain:String):Boolean;
	function allowInsecureDomain(sendingDomain:String):Boolean;
	function close():Void;
	function connect(connectionName:String):Boolean;
	function domain():String;
	function send(connectionName:String, methodName:String):Boolean;
	function onStatus(infoObject:Object):Void;
}
